/*
 * Writes a block of bytes to a file, or reads a whole file into memory the caller provides. Every
 * failure throws Exception with the file name in quotes. TFileReader measures the length when it
 * is built, and ReadAll then copies exactly that many bytes.
 */
#include "serialisation/uFileBytes.h"

#include <filesystem>

#include "base/Exceptions.h"

namespace veltrane {

namespace {
std::filesystem::path PathOf(const std::u16string& name) { return std::filesystem::path(name); }

[[noreturn]] void Fail(std::u16string_view what, const std::u16string& name) {
    std::u16string msg(what);
    msg += u" \"";
    msg += name;
    msg += u"\"";
    throw Exception(std::move(msg));
}
}  // namespace

void SaveBytesToFile(const std::u16string& FileName, const void* Bytes, size_t Count) {
    std::ofstream out(PathOf(FileName), std::ios::binary | std::ios::trunc);
    if (!out) Fail(u"Cannot create file", FileName);
    if (Count > 0) out.write(static_cast<const char*>(Bytes), static_cast<std::streamsize>(Count));
    // Closing before the check means a failed flush also counts as a write failure.
    out.close();
    if (!out) Fail(u"Cannot write file", FileName);
}

TFileReader::TFileReader(const std::u16string& FileName) : name_(FileName) {
    in_.open(PathOf(FileName), std::ios::binary);
    if (!in_) Fail(u"Cannot open file", FileName);
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    in_.seekg(0, std::ios::beg);
    if (end < 0 || !in_) Fail(u"Cannot read file", FileName);
    length_ = static_cast<uint64_t>(end);
}

// Into must hold at least as many bytes as the length measured at construction.
void TFileReader::ReadAll(void* Into) {
    if (length_ == 0) return;
    in_.read(static_cast<char*>(Into), static_cast<std::streamsize>(length_));
    // A short read, for example from a file that shrank after it was opened, counts as a failure.
    if (static_cast<uint64_t>(in_.gcount()) != length_) Fail(u"Cannot read file", name_);
}

}  // namespace veltrane
