/*
 * veltrane_client: send values to a running VeltraneAxNative pipe server.
 *
 * Embed veltrane_client.h, veltrane_client.c (encoder and framing, portable C99) and, on Windows,
 * veltrane_client_win.c (the pipe). Compiles as C and as C++.
 *
 *     vc_conn conn;
 *     vc_error e = vc_connect(&conn, 5000);
 *     if (e == VC_OK) e = vc_send_event(&conn, "message", "data");
 *     if (e != VC_OK) fprintf(stderr, "%s\n", vc_strerror(e));
 *     vc_close(&conn);
 *
 * Values are non-owning views: text, bytes and array items point at the caller's memory, which
 * must outlive the call that encodes them. Texts are UTF-8; OLE strings travel as UTF-16.
 */
#ifndef VELTRANE_CLIENT_H
#define VELTRANE_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum vc_error {
    VC_OK = 0,
    VC_E_ARGUMENT = -1,     /* a null pointer or an unknown kind where a value was expected */
    VC_E_NO_MEMORY = -2,
    VC_E_UTF8 = -3,         /* a text is not valid UTF-8 */
    VC_E_BOUNDS = -4,       /* array bounds with high < low - 1, or a count that does not fit */
    VC_E_DIMENSIONS = -5,   /* an array with other than 1 or 2 dimensions */
    VC_E_DEPTH = -6,        /* arrays nested deeper than VC_MAX_DEPTH */
    VC_E_TOO_LARGE = -7,    /* the datagram would exceed VC_MAX_DATAGRAM */
    VC_E_NO_SERVER = -8,    /* no pipe of that name: the server is not running */
    VC_E_BUSY = -9,         /* every pipe instance stayed busy until the time-out */
    VC_E_DISCONNECTED = -10,/* the server closed the connection */
    VC_E_NOT_CONNECTED = -11,
    VC_E_SYSTEM = -12,      /* any other system error; see vc_conn.system_error */
    VC_E_UNSUPPORTED = -13, /* the pipe is not available on this platform */
    VC_E_NOT_A_PIPE = -14,  /* the name is not a pipe's (\\.\PIPE\...), or it opened something
                               else: nothing was written to it */
    VC_E_TIMEOUT = -15      /* the server did not take a datagram within the write time-out: it
                               may or may not have been read; the connection is closed */
} vc_error;

/* Human-readable English text of an error code; never null. */
const char* vc_strerror(vc_error e);

/* Describes a system error code (vc_conn.system_error) as "system error 5: Access is denied."
 * in UTF-8: the number and the system's own text (the number alone where the system has no
 * text). Truncated to size - 1 bytes; answers out. */
char* vc_describe_system_error(unsigned long code, char* out, size_t size);

/* The largest datagram (header + payload) the component accepts; it closes a connection that sends more. */
#define VC_MAX_DATAGRAM 67108864u
/* Nesting of arrays within arrays: the component drops a datagram nested deeper, so the encoder
 * refuses it rather than recursing into it. */
#define VC_MAX_DEPTH 256
#define VC_HEADER_SIZE 24u

typedef enum vc_kind {
    VC_EMPTY,
    VC_NULL,
    VC_INT64,    /* any integer: sent in the narrowest of 1, 2, 4 or 8 bytes */
    VC_DOUBLE,
    VC_SINGLE,
    VC_CURRENCY, /* value x 10000 */
    VC_DATE,     /* OLE Automation date: days since 1899-12-30 */
    VC_BOOL,
    VC_TEXT,     /* UTF-8 text, sent as an OLE string (UTF-16) */
    VC_STRING8,  /* bytes of an 8-bit string in the receiver's 8-bit code page, sent as they are */
    VC_BYTES,    /* byte array with its low bound */
    VC_ARRAY     /* array of values with 1 or 2 dimensions */
} vc_kind;

typedef struct vc_value vc_value;

struct vc_value {
    vc_kind kind;
    union {
        int64_t i;        /* VC_INT64; VC_CURRENCY (scaled by 10000) */
        double d;         /* VC_DOUBLE, VC_DATE */
        float f;          /* VC_SINGLE */
        int b;            /* VC_BOOL: nonzero is true */
        struct {
            const char* data; /* VC_TEXT (UTF-8), VC_STRING8 (bytes); may be null when len is 0 */
            size_t len;
        } text;
        struct {
            const uint8_t* data;
            size_t len;
            int32_t low;  /* bounds low .. low + len - 1 */
        } bytes;
        struct {
            const vc_value* items; /* row by row, the second index fastest */
            int dims;              /* 1 or 2 */
            int32_t low[2], high[2]; /* dimension 2 ignored when dims is 1; empty: high = low - 1 */
        } array;
    } u;
};

/* Constructors of views. */
vc_value vc_empty(void);
vc_value vc_null(void);
vc_value vc_int(int64_t v);
vc_value vc_double(double v);
vc_value vc_single(float v);
vc_value vc_currency(int64_t scaled);
vc_value vc_date(double ole_date);
vc_value vc_bool(int v);
vc_value vc_text(const char* utf8);                 /* zero-terminated */
vc_value vc_text_n(const char* utf8, size_t len);
vc_value vc_string8(const char* bytes, size_t len);
vc_value vc_bytes(const uint8_t* data, size_t len, int32_t low);
vc_value vc_array1(const vc_value* items, int32_t low, int32_t high);
vc_value vc_array2(const vc_value* items, int32_t low1, int32_t high1, int32_t low2, int32_t high2);

/* A growable byte string; zero-initialise it or call vc_buffer_init, release with vc_buffer_free. */
typedef struct vc_buffer {
    uint8_t* data;
    size_t size;
    size_t capacity;
} vc_buffer;

void vc_buffer_init(vc_buffer* b);
void vc_buffer_free(vc_buffer* b);
vc_error vc_buffer_append(vc_buffer* b, const void* data, size_t n);

/* Appends the tag-prefixed encoding of v to out. On failure out keeps its previous size. */
vc_error vc_encode(const vc_value* v, vc_buffer* out);

/* Appends one datagram: the 24-byte header (lead byte 2, packet number, data type, container 1,
 * payload size; padding zero) and the encoding of v. On failure out keeps its previous size. */
vc_error vc_frame_datagram(const vc_value* v, int64_t packet_number, uint8_t data_type, vc_buffer* out);

/* A connection to the pipe server (Windows only). Zero-initialise or let vc_connect fill it. */
typedef struct vc_conn {
    void* handle;          /* the pipe; null when not connected */
    int64_t next_packet;   /* packet numbers count up from 0, one per datagram */
    unsigned long system_error; /* last system error code behind VC_E_SYSTEM and friends */
    unsigned write_timeout_ms;  /* 0: a send waits as long as the server takes; see vc_set_write_timeout */
} vc_conn;

/* Writes the pipe name of the caller's session as UTF-8 ("\\.\PIPE\VeltraneAxNative" followed
 * by the session number, 9999 when the session cannot be found). Needs size >= 40. */
vc_error vc_pipe_name(char* out, size_t size);

/* Connects to the pipe of the caller's session. When every instance is busy, waits for a free
 * one for up to timeout_ms milliseconds in total. */
vc_error vc_connect(vc_conn* conn, unsigned timeout_ms);
/* The same for a pipe given by its full name (UTF-8), which must begin with \\.\PIPE\ (any
 * case). Anything else, and a name that opens something other than a pipe, is refused with
 * VC_E_NOT_A_PIPE before a byte is written: a mistyped name never overwrites a file. */
vc_error vc_connect_to(vc_conn* conn, const char* pipe_name_utf8, unsigned timeout_ms);

/* Which values raise an event. The component raises an external event for a value that is an
 * array of one dimension whose bounds include 0 and 1: element 0 becomes the message and
 * element 1 the data, each as text (elements past 1 are ignored). No event follows, and
 * nothing says so, for
 *   - a value that is not an array (a text, a number, null...);
 *   - an array whose bounds do not include 0 and 1 (bounds 1..2, a single element, an empty
 *     array) or that has two dimensions;
 *   - element 0 or 1 without a text form: null, an array (byte arrays included), a date
 *     outside 01.01.0100..31.12.9999.
 * Empty gives the empty text; numbers, currency, dates and booleans their usual text (1.5 as
 * "1,5"). A byte array sent as the whole value is an array: its bytes 0 and 1 become the texts
 * of their numbers. veltrane-send checks a value against these rules before sending. */

/* Sends one event: a 1-D array 0..1 of two OLE strings, the message and the data (UTF-8). */
vc_error vc_send_event(vc_conn* conn, const char* message_utf8, const char* data_utf8);
/* Sends any value as one datagram with data type 0. */
vc_error vc_send_value(vc_conn* conn, const vc_value* v);
/* Bounds how long each later send on this connection may wait for the server to take its
 * datagram (0, the default after vc_connect: no bound). The server stops taking datagrams while
 * its host is busy or its memory bound is reached, and then a send waits. When the time runs
 * out the send answers VC_E_TIMEOUT and closes the connection. What happened to that datagram
 * is unknown: the server may have read it whole (and will raise its event), or not at all. A
 * program that must not lose an event sends it again on a new connection, and one that must
 * not repeat it makes its events safe to receive twice. */
vc_error vc_set_write_timeout(vc_conn* conn, unsigned timeout_ms);
/* Closes the connection; safe on a closed or zeroed vc_conn. */
void vc_close(vc_conn* conn);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANE_CLIENT_H */
