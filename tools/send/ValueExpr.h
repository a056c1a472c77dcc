#pragma once
// The sender's small value syntax, parsed into a vc_value tree that owns its texts and items.
//
//   null  empty  true  false               the plain kinds
//   5  -7  2147483648                       integers (64-bit)
//   1.5  -2e3                               64-bit floats
//   f:1.5   cy:12.3456                      single, currency (up to 4 decimals)
//   date:45000.5  date:2024-01-01T10:30:00  OLE date: a day number, or ISO (time optional)
//   "text"                                  OLE string; escapes \" \\ \/ \n \r \t \uXXXX
//   s8:"text"                               8-bit string (recoded to the 8-bit code page)
//   bytes:0A0B0C                            byte array, hex digits
//   [a, b, ...]                             1-D array from 0
//   grid[[a, b], [c, d]]                    2-D array from 0,0; rows of equal length
//   @L [..]  @L bytes:..  @L1,L2 grid[..]   the same with other low bounds
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veltrane_client.h"

namespace veltrane {

// Turns the UTF-8 text of an s8:"..." into the bytes to send, or nothing when it cannot be
// represented. The default keeps the UTF-8 bytes.
using Recode8 = std::function<std::optional<std::string>(std::string_view utf8)>;

class ValueExpr {
public:
    ValueExpr(ValueExpr&&) noexcept;
    ValueExpr& operator=(ValueExpr&&) noexcept;
    ~ValueExpr();

    // The parsed value; valid as long as this object lives.
    const vc_value& View() const;

    struct Node;

private:
    friend std::optional<ValueExpr> ParseValueExpr(std::string_view, std::string*, const Recode8&);
    explicit ValueExpr(std::unique_ptr<Node> root);
    std::unique_ptr<Node> root_;
};

// Parses the whole text as one value. On failure answers nothing and describes the fault, with
// its position (in characters, from 1), in *error.
std::optional<ValueExpr> ParseValueExpr(std::string_view text, std::string* error,
                                        const Recode8& recode8 = {});

}  // namespace veltrane
