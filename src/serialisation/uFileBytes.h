#pragma once
// Whole-file reads and writes for the buffer and the stream: raw bytes, no header.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace veltrane {

// Creates or truncates the file and writes Count bytes. Throws Exception when it cannot.
void SaveBytesToFile(const std::u16string& FileName, const void* Bytes, size_t Count);

// Opens a file for reading and answers its length; Read then fills a buffer of that length.
class TFileReader {
public:
    explicit TFileReader(const std::u16string& FileName);  // throws Exception when it cannot open

    uint64_t Length() const noexcept { return length_; }
    void ReadAll(void* Into);  // Length() bytes; throws Exception on a short read

private:
    std::ifstream in_;
    std::u16string name_;
    uint64_t length_ = 0;
};

}  // namespace veltrane
