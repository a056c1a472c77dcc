/*
 * Parses the sender's value syntax into a tree of ValueExpr::Node and hands it out as one vc_value
 * view. Parser walks the text once with a single cursor, pos_, recursing through ParseValue for
 * array elements, and throws ParseFailure holding the cursor at the fault. ParseValueExpr catches
 * that and turns the byte position into a character count. Nodes own every text, byte string and
 * child, while each vc_value only points into them, so those pointers are filled in by Bind once,
 * after the finished tree sits in its final heap place inside ValueExpr.
 */
#include "ValueExpr.h"

#include "base/ValueText.h"
#include "base/WideString.h"

#include <cctype>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

namespace veltrane {

// Texts and children live here; the views are bound once the tree is complete, because moving a
// short std::string moves its characters.
struct ValueExpr::Node {
    // Set by Leaf or the array parsers; its data and items pointers stay null until Bind fills
    // them.
    vc_value view = vc_empty();
    // For VC_BYTES this holds the raw bytes, not text.
    std::string text;             // VC_TEXT, VC_STRING8, VC_BYTES
    std::vector<Node> children;   // VC_ARRAY
    // The contiguous block the array view's items pointer refers to; rebuilt on every Bind.
    std::vector<vc_value> items;  // views of the children

    // Children are bound before their views are copied into items, so each copy already carries
    // its own pointers; clearing items first lets Bind run again without duplicating elements.
    void Bind() {
        switch (view.kind) {
        case VC_TEXT:
        case VC_STRING8:
            view.u.text.data = text.data();
            view.u.text.len = text.size();
            break;
        case VC_BYTES:
            view.u.bytes.data = reinterpret_cast<const uint8_t*>(text.data());
            view.u.bytes.len = text.size();
            break;
        case VC_ARRAY:
            items.clear();
            for (Node& c : children) {
                c.Bind();
                items.push_back(c.view);
            }
            view.u.array.items = items.data();
            break;
        default:
            break;
        }
    }
};

// Bind runs only here, after the node has reached its heap slot; later moves of ValueExpr move
// just the pointer, so the views stay valid.
ValueExpr::ValueExpr(std::unique_ptr<Node> root) : root_(std::move(root)) { root_->Bind(); }
ValueExpr::ValueExpr(ValueExpr&&) noexcept = default;
ValueExpr& ValueExpr::operator=(ValueExpr&&) noexcept = default;
ValueExpr::~ValueExpr() = default;
const vc_value& ValueExpr::View() const { return root_->view; }

namespace {

// position is a byte offset into the text, not a character count.
struct ParseFailure {
    std::string message;
    size_t position;
};

class Parser {
public:
    // recode8 is held by reference, so it must outlive the parser; ParseValueExpr keeps it alive
    // for the whole parse.
    Parser(std::string_view text, const Recode8& recode8) : s_(text), recode8_(recode8) {}

    ValueExpr::Node ParseAll() {
        ValueExpr::Node n = ParseValue(0);
        SkipSpace();
        // A second value or stray characters after the first, as in "1 2", are refused rather than
        // ignored.
        if (pos_ != s_.size())
            Fail("unexpected text after the value");
        return n;
    }

private:
    using Node = ValueExpr::Node;

    // The reported position is the current cursor, so callers that want the start of a token reset
    // pos_ before calling.
    [[noreturn]] void Fail(std::string message) const { throw ParseFailure{std::move(message), pos_}; }

    void SkipSpace() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
    }

    // A plain prefix match with no word boundary, used for punctuation and prefixes such as "f:".
    bool Accept(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    // A keyword must not run on into a longer word ("nullx").
    bool AcceptWord(std::string_view word) {
        size_t end = pos_ + word.size();
        if (s_.substr(pos_, word.size()) != word)
            return false;
        // "nullx" and "null_1" are refused here and so fall through to the later branches, while
        // "null," or "null]" are accepted.
        if (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_'))
            return false;
        pos_ = end;
        return true;
    }

    void Expect(char c, const char* what) {
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_] != c)
            Fail(std::string("expected ") + what);
        ++pos_;
    }

    static Node Leaf(vc_value v) {
        Node n;
        n.view = v;
        return n;
    }

    Node ParseValue(int depth) {
        // depth grows by one for each level of brackets, so this bounds the recursion; grid rows
        // and their elements share one level.
        if (depth > VC_MAX_DEPTH)
            Fail("arrays are nested too deeply");
        SkipSpace();
        if (pos_ >= s_.size())
            Fail("expected a value");
        if (AcceptWord("null")) return Leaf(vc_null());
        if (AcceptWord("empty")) return Leaf(vc_empty());
        if (AcceptWord("true")) return Leaf(vc_bool(1));
        if (AcceptWord("false")) return Leaf(vc_bool(0));
        if (Accept("f:")) return Leaf(vc_single(ParseSingle()));
        if (Accept("cy:")) return Leaf(vc_currency(ParseCurrency()));
        if (Accept("date:")) return Leaf(vc_date(ParseDate()));
        if (Accept("s8:")) return ParseString8();
        if (Accept("bytes:")) return ParseBytes(0);
        // A plain quoted text becomes VC_TEXT, with its data filled in by Bind.
        if (s_[pos_] == '"') {
            Node n = Leaf(vc_text_n(nullptr, 0));
            n.text = ParseQuoted();
            return n;
        }
        if (s_[pos_] == '[') return ParseArray(0, depth);
        if (AcceptWord("grid")) return ParseGrid(0, 0, depth);
        if (s_[pos_] == '@') return ParseWithBounds(depth);
        // A number must start with a sign or a digit, so ".5" is not a value.
        if (s_[pos_] == '-' || s_[pos_] == '+' || std::isdigit(static_cast<unsigned char>(s_[pos_])))
            return ParseNumber();
        Fail("expected a value");
    }

    Node ParseWithBounds(int depth) {
        ++pos_;  // '@'
        // ParseInt32 skips spaces first, so "@ 1[a]" is accepted; a comma after the first bound is
        // allowed only before grid.
        int32_t low1 = ParseInt32();
        SkipSpace();
        if (Accept(",")) {
            int32_t low2 = ParseInt32();
            SkipSpace();
            if (!AcceptWord("grid"))
                Fail("expected grid after two low bounds");
            return ParseGrid(low1, low2, depth);
        }
        if (Accept("bytes:")) return ParseBytes(low1);
        if (pos_ < s_.size() && s_[pos_] == '[') return ParseArray(low1, depth);
        if (AcceptWord("grid")) return ParseGrid(low1, 0, depth);
        Fail("expected an array, grid or bytes after the low bound");
    }

    // High bound of count elements from low, when it is a 32-bit number.
    int32_t HighBound(int32_t low, size_t count) {
        // Computed in 64 bits so that a count past the 32-bit range is caught: low 2147483647 with
        // two elements gives 2147483648 and fails, and low 0 with no elements gives -1, which
        // marks an empty array.
        int64_t high = static_cast<int64_t>(low) + static_cast<int64_t>(count) - 1;
        if (high > std::numeric_limits<int32_t>::max())
            Fail("the array's high bound does not fit in 32 bits");
        return static_cast<int32_t>(high);
    }

    // "[]" gives no elements; "[1,]" fails because the value after the comma meets ']' and reports
    // "expected a value".
    std::vector<Node> ParseList(int depth) {
        std::vector<Node> items;
        Expect('[', "'['");
        SkipSpace();
        if (Accept("]"))
            return items;
        for (;;) {
            items.push_back(ParseValue(depth + 1));
            SkipSpace();
            if (Accept("]"))
                return items;
            Expect(',', "',' or ']'");
        }
    }

    Node ParseArray(int32_t low, int depth) {
        Node n;
        n.children = ParseList(depth);
        // The items pointer stays null here; Bind points it at the children's views.
        n.view = vc_array1(nullptr, low, HighBound(low, n.children.size()));
        return n;
    }

    // Rows are flattened into children one after another; "grid[]" gives zero rows and columns, so
    // both high bounds are one below their lows.
    Node ParseGrid(int32_t low1, int32_t low2, int depth) {
        Expect('[', "'[' after grid");
        Node n;
        size_t rows = 0, columns = 0;
        SkipSpace();
        if (!Accept("]")) {
            for (;;) {
                std::vector<Node> row = ParseList(depth);
                // The first row fixes the column count, and each later row must match it.
                if (rows > 0 && row.size() != columns)
                    Fail("every row of a grid needs the same number of elements");
                columns = row.size();
                ++rows;
                for (Node& c : row)
                    n.children.push_back(std::move(c));
                SkipSpace();
                if (Accept("]"))
                    break;
                Expect(',', "',' or ']'");
            }
        }
        n.view = vc_array2(nullptr, low1, HighBound(low1, rows), low2, HighBound(low2, columns));
        return n;
    }

    Node ParseBytes(int32_t low) {
        // Reads hex pairs until the first non-hex character: "0A0B" gives bytes 10 and 11, "0A0"
        // fails on its odd digit, and no digits give an empty array.
        Node n = Leaf(vc_bytes(nullptr, 0, low));
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        while (pos_ < s_.size() && hex(s_[pos_]) >= 0) {
            if (pos_ + 1 >= s_.size() || hex(s_[pos_ + 1]) < 0)
                Fail("bytes need two hex digits each");
            n.text.push_back(static_cast<char>(hex(s_[pos_]) * 16 + hex(s_[pos_ + 1])));
            pos_ += 2;
        }
        // Called only for its range check; the view's length comes from text's size in Bind.
        HighBound(low, n.text.size());
        return n;
    }

    Node ParseString8() {
        SkipSpace();
        Node n = Leaf(vc_string8(nullptr, 0));
        // start is kept so that a recode failure points at the opening quote, after any spaces
        // following "s8:".
        size_t start = pos_;
        std::string utf8 = ParseQuoted();
        // An empty Recode8, the default, keeps the UTF-8 bytes as they are.
        if (recode8_) {
            std::optional<std::string> bytes = recode8_(utf8);
            if (!bytes) {
                pos_ = start;
                Fail("the text of s8:\"...\" cannot be written in the 8-bit code page");
            }
            n.text = std::move(*bytes);
        } else {
            n.text = std::move(utf8);
        }
        return n;
    }

    uint32_t ParseHex4() {
        if (pos_ + 4 > s_.size())
            Fail("\\u needs four hex digits");
        uint32_t v = 0;
        // from_chars can stop early at a non-hex character, so the end check is what demands all
        // four digits.
        auto [end, ec] = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, v, 16);
        if (ec != std::errc() || end != s_.data() + pos_ + 4)
            Fail("\\u needs four hex digits");
        pos_ += 4;
        return v;
    }

    // Characters other than the escapes, multi-byte UTF-8 included, are copied byte for byte.
    std::string ParseQuoted() {
        if (pos_ >= s_.size() || s_[pos_] != '"')
            Fail("expected '\"'");
        ++pos_;
        std::string out;
        for (;;) {
            if (pos_ >= s_.size())
                Fail("unterminated text");
            char c = s_[pos_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= s_.size())
                Fail("unterminated text");
            char e = s_[pos_++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                uint32_t cp = ParseHex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {  // a high surrogate needs its low half
                    if (!Accept("\\u"))
                        Fail("a high surrogate must be followed by \\u of a low surrogate");
                    uint32_t lo = ParseHex4();
                    if (lo < 0xDC00 || lo > 0xDFFF)
                        Fail("a high surrogate must be followed by \\u of a low surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    Fail("a low surrogate without its high half");
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                // Steps back so that the reported position is the unknown escape letter itself.
                --pos_;
                Fail("unknown escape");
            }
        }
    }

    // The characters of a number token, stopping before the next delimiter.
    std::string_view NumberToken() {
        // Letters are taken too, so "12abc" or "0x10" becomes one token and is rejected whole
        // instead of being split; signs anywhere allow exponents like "2e-3".
        size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                                    s_[pos_] == '-' || s_[pos_] == '+'))
            ++pos_;
        return s_.substr(start, pos_ - start);
    }

    // Finite numbers only: from_chars would also take "inf" and "nan".
    double ParseDouble() {
        size_t start = pos_;
        std::string_view t = NumberToken();
        // from_chars does not take a leading '+', so it is dropped first.
        if (!t.empty() && t[0] == '+')
            t.remove_prefix(1);
        double d = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (t.empty() || ec != std::errc() || end != t.data() + t.size() || std::isnan(d)) {
            pos_ = start;
            // A magnitude such as "1e400" reports out of range; anything else that from_chars
            // refuses or leaves partly read is malformed.
            Fail(ec == std::errc::result_out_of_range ? "number out of range" : "malformed number");
        }
        if (std::isinf(d)) {
            pos_ = start;
            Fail("number out of range");
        }
        return d;
    }

    // A single must hold the number, not turn it into infinity.
    float ParseSingle() {
        size_t start = pos_;
        double d = ParseDouble();
        // A value can be finite as a double yet overflow a float: f:1e39 becomes infinity here and
        // is refused.
        float f = static_cast<float>(d);
        if (std::isinf(f)) {
            pos_ = start;
            Fail("number out of range for a single (f:)");
        }
        return f;
    }

    // A day number (date:45000.5), or an ISO date with an optional time of day
    // (date:2024-01-01, date:2024-01-01T10:30 or T10:30:00).
    double ParseDate() {
        const size_t start = pos_;
        auto digitsAt = [&](size_t at, size_t n) {
            if (at + n > s_.size())
                return false;
            for (size_t i = at; i < at + n; ++i)
                if (!std::isdigit(static_cast<unsigned char>(s_[i])))
                    return false;
            return true;
        };
        // Only four digits followed by '-' choose the ISO form; anything else, such as "45000.5",
        // is read as a day number.
        if (!(digitsAt(pos_, 4) && pos_ + 4 < s_.size() && s_[pos_ + 4] == '-'))
            return ParseDouble();
        auto number = [&](size_t n) {
            unsigned v = 0;
            for (size_t i = 0; i < n; ++i)
                v = v * 10 + static_cast<unsigned>(s_[pos_ + i] - '0');
            pos_ += n;
            return v;
        };
        auto field = [&](size_t n, char before) {
            // Each field needs its separator and then exactly n digits, so "2024-1-01" fails.
            if (!(pos_ < s_.size() && s_[pos_] == before && digitsAt(pos_ + 1, n))) {
                pos_ = start;
                Fail("a date needs the form YYYY-MM-DD, optionally with THH:MM or THH:MM:SS");
            }
            ++pos_;
            return number(n);
        };
        const int year = static_cast<int>(number(4));
        const unsigned month = field(2, '-'), day = field(2, '-');
        unsigned hour = 0, minute = 0, second = 0;
        if (pos_ < s_.size() && s_[pos_] == 'T') {
            hour = field(2, 'T');
            minute = field(2, ':');
            if (pos_ < s_.size() && s_[pos_] == ':')
                second = field(2, ':');
        }
        // Leftovers such as a fractional second in "T10:30:00.5" or a third digit in "2024-01-011"
        // are refused instead of being left for ParseAll.
        if (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == ':' ||
                                 s_[pos_] == '.' || s_[pos_] == '-')) {
            pos_ = start;
            Fail("a date needs the form YYYY-MM-DD, optionally with THH:MM or THH:MM:SS");
        }
        // OleDateFromCivil judges the calendar, so impossible days such as 2023-02-30 and years
        // outside 100..9999 are refused here.
        std::optional<double> ole = OleDateFromCivil(year, month, day, hour, minute, second);
        if (!ole) {
            pos_ = start;
            Fail("no such date, or outside 0100-01-01..9999-12-31");
        }
        return *ole;
    }

    // The token has already been consumed; start is where pos_ returns so that an error points at
    // the token's beginning.
    int64_t ParseInteger(std::string_view t, size_t start) {
        if (!t.empty() && t[0] == '+')
            t.remove_prefix(1);
        int64_t v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
            pos_ = start;
            Fail(ec == std::errc::result_out_of_range ? "integer out of the 64-bit range" : "malformed integer");
        }
        return v;
    }

    int32_t ParseInt32() {
        SkipSpace();
        size_t start = pos_;
        int64_t v = ParseInteger(NumberToken(), start);
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
            pos_ = start;
            Fail("bound out of the 32-bit range");
        }
        return static_cast<int32_t>(v);
    }

    Node ParseNumber() {
        size_t start = pos_;
        std::string_view t = NumberToken();
        // A token without '.', 'e' or 'E' is an integer, so "2147483648" stays an exact 64-bit
        // integer, while "1e3" becomes a double.
        if (t.find_first_of(".eE") == std::string_view::npos)
            return Leaf(vc_int(ParseInteger(t, start)));
        // Rewinds so that ParseDouble reads the same token again.
        pos_ = start;
        return Leaf(vc_double(ParseDouble()));
    }

    // Exact decimal with at most four places: currency is a count of 1/10000.
    int64_t ParseCurrency() {
        size_t start = pos_;
        std::string_view t = NumberToken();
        bool negative = !t.empty() && t[0] == '-';
        if (!t.empty() && (t[0] == '-' || t[0] == '+'))
            t.remove_prefix(1);
        size_t dot = t.find('.');
        std::string_view whole = t.substr(0, dot);
        std::string_view frac = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
        auto digits = [](std::string_view d) {
            for (char c : d)
                if (!std::isdigit(static_cast<unsigned char>(c)))
                    return false;
            return true;
        };
        // A whole part is required and the decimals are optional but never empty: "1." and ".5"
        // fail, as does "1.23456" with its five places.
        if (whole.empty() || !digits(whole) || !digits(frac) || frac.size() > 4 ||
            (dot != std::string_view::npos && frac.empty())) {
            pos_ = start;
            Fail("currency needs digits with at most four decimals");
        }
        // Accumulate negatively so that the most negative amount fits too.
        int64_t scaled = 0;
        // Decimals are padded to four places: cy:12.3 becomes "123000", that is, 123000
        // ten-thousandths.
        std::string all = std::string(whole) + std::string(frac) + std::string(4 - frac.size(), '0');
        for (char c : all) {
            int d = c - '0';
            // Checks before multiplying that scaled * 10 - d cannot pass the minimum; the test is
            // exact because integer division truncates toward zero, which rounds a negative
            // quotient up.
            if (scaled < (std::numeric_limits<int64_t>::min() + d) / 10) {
                pos_ = start;
                Fail("currency out of range");
            }
            scaled = scaled * 10 - d;
        }
        if (!negative) {
            // Negating the minimum would overflow, so 922337203685477.5808 is accepted only with a
            // minus sign.
            if (scaled == std::numeric_limits<int64_t>::min()) {
                pos_ = start;
                Fail("currency out of range");
            }
            scaled = -scaled;
        }
        return scaled;
    }

    std::string_view s_;
    size_t pos_ = 0;
    const Recode8& recode8_;
};

}  // namespace

std::optional<ValueExpr> ParseValueExpr(std::string_view text, std::string* error, const Recode8& recode8) {
    try {
        Parser p(text, recode8);
        // ParseAll's node is moved into its heap slot first; the ValueExpr constructor then binds
        // the views there.
        auto root = std::make_unique<ValueExpr::Node>(p.ParseAll());
        return ValueExpr(std::move(root));
    } catch (const ParseFailure& f) {
        // Positions count characters, as the user sees them: UTF-8 continuation bytes are not counted.
        size_t characters = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so each character
        // counts once; the +1 below makes positions start at 1.
        for (size_t i = 0; i < f.position && i < text.size(); ++i)
            characters += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (error)
            *error = f.message + " at position " + std::to_string(characters + 1);
        return std::nullopt;
    }
}

}  // namespace veltrane
