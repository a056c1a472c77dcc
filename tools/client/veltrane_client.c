/* veltrane_client: value encoding and datagram framing (portable part). */
#include "veltrane_client.h"

#include <stdlib.h>
#include <string.h>

/* Tags of the tag-prefixed encoding. */
enum {
    TAG_NULL = 0,
    TAG_ARRAY = 1,
    TAG_INT8 = 2,
    TAG_INT16 = 3,
    TAG_INT32 = 4,
    TAG_DOUBLE = 5,
    TAG_SHORT_STRING8 = 6,
    TAG_FALSE = 8,
    TAG_TRUE = 9,
    TAG_BYTES = 10,
    TAG_LONG_STRING8 = 12,
    TAG_EMPTY = 13,
    TAG_SINGLE = 15,
    TAG_CURRENCY = 16,
    TAG_DATE = 17,
    TAG_OLE_STRING = 18,
    TAG_INT64 = 19
};

/* Header fields, by offset. */
enum {
    HDR_LEAD_BYTE = 0,
    HDR_PACKET_NUMBER = 8,
    HDR_DATA_TYPE = 16,
    HDR_CONTAINER_DATA = 17,
    HDR_DATA_SIZE = 20
};

#define LEAD_BYTE 2
#define CONTAINER_VALUE 1 /* the payload is an encoded value */
/* Room left for the payload after the header in one datagram; every encoding run in this file is
   capped at this many bytes. */
#define MAX_PAYLOAD (VC_MAX_DATAGRAM - VC_HEADER_SIZE)

const char* vc_strerror(vc_error e)
{
    switch (e) {
    case VC_OK: return "success";
    case VC_E_ARGUMENT: return "invalid argument";
    case VC_E_NO_MEMORY: return "out of memory";
    case VC_E_UTF8: return "text is not valid UTF-8";
    case VC_E_BOUNDS: return "invalid array bounds";
    case VC_E_DIMENSIONS: return "arrays must have one or two dimensions";
    case VC_E_DEPTH: return "arrays are nested too deeply";
    case VC_E_TOO_LARGE: return "value too large for one datagram";
    case VC_E_NO_SERVER: return "no server is listening on the pipe";
    case VC_E_BUSY: return "all pipe instances are busy";
    case VC_E_DISCONNECTED: return "the server closed the connection";
    case VC_E_NOT_CONNECTED: return "not connected";
    case VC_E_SYSTEM: return "system error";
    case VC_E_UNSUPPORTED: return "named pipes are not available on this platform";
    case VC_E_NOT_A_PIPE: return "not a pipe (a pipe's name begins with \\\\.\\PIPE\\); nothing was written to it";
    case VC_E_TIMEOUT:
        return "the server did not take the datagram in time; it may or may not have been read, and the connection is closed";
    }
    return "unknown error";
}

/* The timeout is only stored here; no range check is made, so 0 is kept as given. */
vc_error vc_set_write_timeout(vc_conn* conn, unsigned timeout_ms)
{
    if (!conn)
        return VC_E_ARGUMENT;
    conn->write_timeout_ms = timeout_ms;
    return VC_OK;
}

/* ---- value views ---- */

vc_value vc_empty(void)
{
    /* Zeroing the whole struct clears every union member and any padding, so each constructor
       below starts from a fully defined value and sets only its own fields. */
    vc_value v;
    memset(&v, 0, sizeof v);
    v.kind = VC_EMPTY;
    return v;
}

vc_value vc_null(void)
{
    vc_value v = vc_empty();
    v.kind = VC_NULL;
    return v;
}

vc_value vc_int(int64_t i)
{
    vc_value v = vc_empty();
    v.kind = VC_INT64;
    v.u.i = i;
    return v;
}

vc_value vc_double(double d)
{
    vc_value v = vc_empty();
    v.kind = VC_DOUBLE;
    v.u.d = d;
    return v;
}

vc_value vc_single(float f)
{
    vc_value v = vc_empty();
    v.kind = VC_SINGLE;
    v.u.f = f;
    return v;
}

vc_value vc_currency(int64_t scaled)
{
    vc_value v = vc_empty();
    v.kind = VC_CURRENCY;
    v.u.i = scaled;
    return v;
}

vc_value vc_date(double ole_date)
{
    vc_value v = vc_empty();
    v.kind = VC_DATE;
    v.u.d = ole_date;
    return v;
}

vc_value vc_bool(int b)
{
    vc_value v = vc_empty();
    v.kind = VC_BOOL;
    v.u.b = b;
    return v;
}

/* Text views borrow the caller's pointer without copying, so the bytes must stay alive until the
   value is encoded. */
vc_value vc_text_n(const char* utf8, size_t len)
{
    vc_value v = vc_empty();
    v.kind = VC_TEXT;
    v.u.text.data = utf8;
    v.u.text.len = len;
    return v;
}

vc_value vc_text(const char* utf8)
{
    /* A NULL pointer gives length 0, which later encodes as an empty UTF-16 string rather than
       failing. */
    return vc_text_n(utf8, utf8 ? strlen(utf8) : 0);
}

vc_value vc_string8(const char* bytes, size_t len)
{
    /* Shares the text view, but the bytes are sent as they are, with no UTF-8 check. */
    vc_value v = vc_text_n(bytes, len);
    v.kind = VC_STRING8;
    return v;
}

/* Only the lower bound is stored; the upper bound is derived from len at encoding time. */
vc_value vc_bytes(const uint8_t* data, size_t len, int32_t low)
{
    vc_value v = vc_empty();
    v.kind = VC_BYTES;
    v.u.bytes.data = data;
    v.u.bytes.len = len;
    v.u.bytes.low = low;
    return v;
}

/* The array holds high - low + 1 elements; high == low - 1 gives an empty dimension. */
vc_value vc_array1(const vc_value* items, int32_t low, int32_t high)
{
    vc_value v = vc_empty();
    v.kind = VC_ARRAY;
    v.u.array.items = items;
    v.u.array.dims = 1;
    v.u.array.low[0] = low;
    v.u.array.high[0] = high;
    return v;
}

vc_value vc_array2(const vc_value* items, int32_t low1, int32_t high1, int32_t low2, int32_t high2)
{
    vc_value v = vc_array1(items, low1, high1);
    v.u.array.dims = 2;
    v.u.array.low[1] = low2;
    v.u.array.high[1] = high2;
    return v;
}

/* ---- byte builder ---- */

void vc_buffer_init(vc_buffer* b)
{
    b->data = NULL;
    b->size = 0;
    b->capacity = 0;
}

void vc_buffer_free(vc_buffer* b)
{
    /* Re-initialising after free leaves the buffer empty and reusable, and a second free is
       harmless. */
    free(b->data);
    vc_buffer_init(b);
}

static vc_error reserve(vc_buffer* b, size_t extra)
{
    size_t need, cap;
    uint8_t* p;
    /* Rejects a size + extra that would wrap around size_t. */
    if (extra > (size_t)-1 - b->size)
        return VC_E_NO_MEMORY;
    need = b->size + extra;
    if (need <= b->capacity)
        return VC_OK;
    /* Growth starts at 64 bytes and doubles; with capacity 0 and need 100, cap goes 64 then 128.
       If doubling would overflow, cap jumps straight to need. */
    cap = b->capacity < 64 ? 64 : b->capacity;
    while (cap < need)
        cap = cap > (size_t)-1 / 2 ? need : cap * 2;
    p = (uint8_t*)realloc(b->data, cap);
    if (!p)
        return VC_E_NO_MEMORY;
    b->data = p;
    b->capacity = cap;
    return VC_OK;
}

vc_error vc_buffer_append(vc_buffer* b, const void* data, size_t n)
{
    vc_error e;
    /* NULL data is allowed only together with n == 0. */
    if (!b || (!data && n))
        return VC_E_ARGUMENT;
    if (n == 0)
        return VC_OK;
    e = reserve(b, n);
    if (e != VC_OK)
        return e;
    memcpy(b->data + b->size, data, n);
    b->size += n;
    return VC_OK;
}

/* ---- encoder ---- */

/* One encoding run: appends to out, never more than limit bytes after start. */
typedef struct encoder {
    vc_buffer* out;
    size_t start;
    size_t limit;
} encoder;

static vc_error emit(encoder* en, const void* data, size_t n)
{
    /* The budget left is limit minus the bytes written since start. Each emit keeps that count
       within limit, so the subtraction never wraps. */
    if (n > en->limit - (en->out->size - en->start))
        return VC_E_TOO_LARGE;
    return vc_buffer_append(en->out, data, n);
}

static vc_error emit_byte(encoder* en, uint8_t byte)
{
    return emit(en, &byte, 1);
}

/* Little-endian, whatever the machine's byte order. */
static void put_le(uint8_t* p, uint64_t v, int n)
{
    /* Example: v = 0x1234 with n = 2 writes 34 12. */
    int i;
    for (i = 0; i < n; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}

static vc_error emit_tagged_le(encoder* en, uint8_t tag, uint64_t v, int n)
{
    /* One tag byte plus at most eight value bytes. */
    uint8_t bytes[9];
    bytes[0] = tag;
    put_le(bytes + 1, v, n);
    return emit(en, bytes, (size_t)n + 1);
}

/* Integers take the narrowest of four widths. */
static vc_error emit_int(encoder* en, int64_t v)
{
    /* -1 becomes 02 FF, and 200 becomes 03 C8 00. The cast to uint64_t keeps two's complement, so
       put_le's truncation yields the right low bytes. */
    if (v >= -128 && v <= 127)
        return emit_tagged_le(en, TAG_INT8, (uint64_t)v, 1);
    if (v >= -32768 && v <= 32767)
        return emit_tagged_le(en, TAG_INT16, (uint64_t)v, 2);
    if (v >= INT32_MIN && v <= INT32_MAX)
        return emit_tagged_le(en, TAG_INT32, (uint64_t)v, 4);
    return emit_tagged_le(en, TAG_INT64, (uint64_t)v, 8);
}

static vc_error emit_double(encoder* en, uint8_t tag, double d)
{
    uint64_t bits;
    /* memcpy takes the IEEE bit pattern without breaking aliasing rules. */
    memcpy(&bits, &d, sizeof bits);
    return emit_tagged_le(en, tag, bits, 8);
}

/* Decodes one code point at s[*pos]; returns -1 for malformed UTF-8 (overlong forms, surrogates
 * and code points beyond U+10FFFF included). */
static long next_code_point(const unsigned char* s, size_t len, size_t* pos)
{
    /* The caller must ensure *pos < len. For E2 82 AC, n = 2 and cp builds 0x2 → 0x82 → 0x20AC.
       Lead bytes 0x80–0xBF and 0xF8–0xFF fall through to -1. */
    size_t i = *pos, n, k;
    unsigned char c = s[i];
    unsigned long cp, min;
    if (c < 0x80) {
        *pos = i + 1;
        return c;
    }
    if ((c & 0xE0) == 0xC0) {
        n = 1; cp = c & 0x1F; min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2; cp = c & 0x0F; min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3; cp = c & 0x07; min = 0x10000;
    } else {
        return -1;
    }
    /* Since i < len, len - i - 1 cannot wrap; this fails when the sequence is cut off by the end
       of the text. */
    if (n > len - i - 1)
        return -1;
    for (k = 1; k <= n; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    /* min rejects overlong forms: C0 80 decodes to 0, which is below 0x80. */
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    *pos = i + n + 1;
    return (long)cp;
}

static vc_error emit_ole_string(encoder* en, const char* utf8, size_t len)
{
    const unsigned char* s = (const unsigned char*)utf8;
    size_t pos = 0, units = 0;
    vc_error e;
    if (!s && len)
        return VC_E_ARGUMENT;
    /* Count and validate first: the count of UTF-16 units precedes them. */
    while (pos < len) {
        long cp = next_code_point(s, len, &pos);
        if (cp < 0)
            return VC_E_UTF8;
        /* Code points above U+FFFF need a surrogate pair, so they count as two units. */
        units += cp >= 0x10000 ? 2 : 1;
        /* Stops early once the UTF-16 bytes alone could not fit in one datagram. */
        if (units > MAX_PAYLOAD / 2)
            return VC_E_TOO_LARGE;
    }
    /* The second pass skips the cp < 0 check because the first pass has already validated every
       sequence. */
    e = emit_tagged_le(en, TAG_OLE_STRING, (uint64_t)units, 4);
    pos = 0;
    while (e == VC_OK && pos < len) {
        long cp = next_code_point(s, len, &pos);
        uint8_t unit[4];
        if (cp >= 0x10000) {
            /* U+1F600 minus 0x10000 is 0xF600, which gives D83D (0xD800 + 0x3D) and DE00 (0xDC00 +
               0x200). */
            cp -= 0x10000;
            put_le(unit, 0xD800 + ((unsigned long)cp >> 10), 2);
            put_le(unit + 2, 0xDC00 + ((unsigned long)cp & 0x3FF), 2);
            e = emit(en, unit, 4);
        } else {
            put_le(unit, (uint64_t)cp, 2);
            e = emit(en, unit, 2);
        }
    }
    return e;
}

static vc_error emit_string8(encoder* en, const char* bytes, size_t len)
{
    vc_error e;
    if (!bytes && len)
        return VC_E_ARGUMENT;
    /* Checked before the header is emitted; emit enforces the tighter running limit as well. */
    if (len > MAX_PAYLOAD)
        return VC_E_TOO_LARGE;
    /* Lengths up to 255 use a one-byte length; longer ones use a four-byte length under a separate
       tag. */
    e = len <= 255 ? emit_tagged_le(en, TAG_SHORT_STRING8, len, 1)
                   : emit_tagged_le(en, TAG_LONG_STRING8, len, 4);
    return e == VC_OK ? emit(en, bytes, len) : e;
}

static vc_error emit_bytes(encoder* en, const vc_value* v)
{
    int64_t high;
    vc_error e;
    if (!v->u.bytes.data && v->u.bytes.len)
        return VC_E_ARGUMENT;
    if (v->u.bytes.len > MAX_PAYLOAD)
        return VC_E_TOO_LARGE;
    /* Computed in 64 bits so that low + len - 1 cannot overflow. Example: low 0, len 3 gives high
       2; len 0 gives high = low - 1. */
    high = (int64_t)v->u.bytes.low + (int64_t)v->u.bytes.len - 1;
    if (high > INT32_MAX)
        return VC_E_BOUNDS;
    /* Layout: tag, low as a compact integer, high as a compact integer, then the raw bytes. */
    e = emit_byte(en, TAG_BYTES);
    if (e == VC_OK) e = emit_int(en, v->u.bytes.low);
    if (e == VC_OK) e = emit_int(en, high);
    if (e == VC_OK) e = emit(en, v->u.bytes.data, v->u.bytes.len);
    return e;
}

static vc_error encode_value(encoder* en, const vc_value* v, int depth);

static vc_error emit_array(encoder* en, const vc_value* v, int depth)
{
    int dims = v->u.array.dims, d;
    int64_t count = 1, low[2] = {0, 0}, high[2] = {0, 0};
    vc_error e;
    size_t i;
    if (dims != 1 && dims != 2)
        return VC_E_DIMENSIONS;
    /* depth counts enclosing arrays, so nesting past VC_MAX_DEPTH fails here before anything is
       written. */
    if (depth >= VC_MAX_DEPTH)
        return VC_E_DEPTH;
    for (d = 0; d < dims; ++d) {
        low[d] = v->u.array.low[d];
        high[d] = v->u.array.high[d];
        /* high == low - 1 is allowed and marks an empty dimension; anything lower is rejected. */
        if (high[d] < low[d] - 1)
            return VC_E_BOUNDS;
        count *= high[d] - low[d] + 1; /* each factor <= 2^32, so no overflow */
        if (count > (int64_t)MAX_PAYLOAD)
            return VC_E_TOO_LARGE; /* every element takes at least one byte */
    }
    /* items may be NULL only when some dimension is empty. */
    if (count > 0 && !v->u.array.items)
        return VC_E_ARGUMENT;
    e = emit_byte(en, TAG_ARRAY);
    if (e == VC_OK) e = emit_int(en, dims);
    /* Two bound pairs are written even for one dimension; the second pair then stays 0, 0 from the
       initialisers. */
    for (d = 0; d < 2 && e == VC_OK; ++d) {
        e = emit_int(en, low[d]);
        if (e == VC_OK) e = emit_int(en, high[d]);
    }
    /* Elements are taken consecutively from items, and each one is encoded recursively one level
       deeper. */
    for (i = 0; i < (size_t)count && e == VC_OK; ++i)
        e = encode_value(en, &v->u.array.items[i], depth + 1);
    return e;
}

static vc_error encode_value(encoder* en, const vc_value* v, int depth)
{
    if (!v)
        return VC_E_ARGUMENT;
    switch (v->kind) {
    case VC_EMPTY: return emit_byte(en, TAG_EMPTY);
    case VC_NULL: return emit_byte(en, TAG_NULL);
    case VC_INT64: return emit_int(en, v->u.i);
    case VC_DOUBLE: return emit_double(en, TAG_DOUBLE, v->u.d);
    case VC_DATE: return emit_double(en, TAG_DATE, v->u.d);
    case VC_SINGLE: {
        uint32_t bits;
        memcpy(&bits, &v->u.f, sizeof bits);
        return emit_tagged_le(en, TAG_SINGLE, bits, 4);
    }
    /* Currency is always written as eight bytes, unlike the compact integers. */
    case VC_CURRENCY: return emit_tagged_le(en, TAG_CURRENCY, (uint64_t)v->u.i, 8);
    /* Any nonzero b encodes as true. */
    case VC_BOOL: return emit_byte(en, v->u.b ? TAG_TRUE : TAG_FALSE);
    case VC_TEXT: return emit_ole_string(en, v->u.text.data, v->u.text.len);
    case VC_STRING8: return emit_string8(en, v->u.text.data, v->u.text.len);
    case VC_BYTES: return emit_bytes(en, v);
    case VC_ARRAY: return emit_array(en, v, depth);
    }
    /* Reached for any kind that is not handled above. */
    return VC_E_ARGUMENT;
}

static vc_error encode_limited(const vc_value* v, vc_buffer* out, size_t limit)
{
    encoder en;
    vc_error e;
    en.out = out;
    en.start = out->size;
    en.limit = limit;
    /* On failure, output is cut back to where this run started, so no partial encoding stays in
       the buffer; its capacity is kept. */
    e = encode_value(&en, v, 0);
    if (e != VC_OK)
        out->size = en.start;
    return e;
}

vc_error vc_encode(const vc_value* v, vc_buffer* out)
{
    if (!v || !out)
        return VC_E_ARGUMENT;
    /* The value is appended after whatever out already holds. */
    return encode_limited(v, out, MAX_PAYLOAD);
}

vc_error vc_frame_datagram(const vc_value* v, int64_t packet_number, uint8_t data_type, vc_buffer* out)
{
    /* Header space is reserved first and filled only after encoding, once the payload size is
       known. */
    static const uint8_t zeros[VC_HEADER_SIZE] = {0};
    size_t start, payload;
    uint8_t* h;
    vc_error e;
    if (!v || !out)
        return VC_E_ARGUMENT;
    start = out->size;
    e = vc_buffer_append(out, zeros, sizeof zeros);
    if (e != VC_OK)
        return e;
    e = encode_limited(v, out, MAX_PAYLOAD);
    if (e != VC_OK) {
        /* This rollback also removes the reserved header, leaving out as it was on entry. */
        out->size = start;
        return e;
    }
    payload = out->size - start - VC_HEADER_SIZE;
    /* The pointer is taken only now because encoding may have reallocated out->data. Header bytes
       that are not set below keep the zeros appended at the start. */
    h = out->data + start;
    h[HDR_LEAD_BYTE] = LEAD_BYTE;
    put_le(h + HDR_PACKET_NUMBER, (uint64_t)packet_number, 8);
    h[HDR_DATA_TYPE] = data_type;
    h[HDR_CONTAINER_DATA] = CONTAINER_VALUE;
    /* The payload length is stored as four little-endian bytes; MAX_PAYLOAD caps its value. */
    put_le(h + HDR_DATA_SIZE, payload, 4);
    return VC_OK;
}
