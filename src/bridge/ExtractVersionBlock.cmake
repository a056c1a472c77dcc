# Turns the RT_VERSION entry of a compiled resource file (.res, as windres -O res writes it)
# into a C++ source holding the raw VS_VERSIONINFO bytes, so the Linux build reads the very
# block that the DLL carries.  Usage: cmake -DRES=<in.res> -DOUT=<out.cpp> -P ExtractVersionBlock.cmake
file(READ "${RES}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR total "${hexlen} / 2")

# Little-endian readers over the hex text (offsets in bytes).
function(read_u16 off outvar)
  math(EXPR p "${off} * 2")
  string(SUBSTRING "${hex}" ${p} 4 h)
  string(SUBSTRING "${h}" 0 2 lo)
  string(SUBSTRING "${h}" 2 2 hi)
  math(EXPR v "0x${hi}${lo}")
  set(${outvar} ${v} PARENT_SCOPE)
endfunction()
function(read_u32 off outvar)
  read_u16(${off} lo)
  math(EXPR off2 "${off} + 2")
  read_u16(${off2} hi)
  math(EXPR v "${hi} * 65536 + ${lo}")
  set(${outvar} ${v} PARENT_SCOPE)
endfunction()

set(off 0)
set(found OFF)
while(off LESS total)
  read_u32(${off} data_size)
  math(EXPR hdr_off "${off} + 4")
  read_u32(${hdr_off} header_size)
  math(EXPR type_off "${off} + 8")
  read_u16(${type_off} type_tag)
  set(type_id -1)
  if(type_tag EQUAL 65535)
    math(EXPR id_off "${type_off} + 2")
    read_u16(${id_off} type_id)
  endif()
  math(EXPR data_off "${off} + ${header_size}")
  if(type_id EQUAL 16)
    math(EXPR p "${data_off} * 2")
    math(EXPR n "${data_size} * 2")
    string(SUBSTRING "${hex}" ${p} ${n} block)
    set(found ON)
    break()
  endif()
  # Entries are aligned to 4 bytes.
  math(EXPR off "((${data_off} + ${data_size} + 3) / 4) * 4")
endwhile()

if(NOT found)
  message(FATAL_ERROR "${RES} holds no version resource")
endif()

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${block}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from Veltrane_Native.rc at build time; do not edit.\n"
"#include \"base/VerInf.h\"\n\n"
"namespace veltrane {\n\n"
"namespace {\n"
"alignas(4) const unsigned char kBlock[] = {\n    ${bytes}\n};\n"
"}  // namespace\n\n"
"std::span<const unsigned char> ModuleVersionBlock() noexcept { return kBlock; }\n\n"
"}  // namespace veltrane\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
