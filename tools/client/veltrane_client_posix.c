/* veltrane_client: the pipe server runs on Windows only; elsewhere the library encodes, and
 * every connection call reports VC_E_UNSUPPORTED. */
#include <stdio.h>

#include "veltrane_client.h"

/* Keeps the "system error N" form of the Windows build but has no system text to add. It leaves
   out untouched when it is null or size is 0, and snprintf cuts the text to size - 1 bytes. */
char* vc_describe_system_error(unsigned long code, char* out, size_t size)
{
    if (out && size > 0)
        snprintf(out, size, "system error %lu", code);
    return out;
}

vc_error vc_pipe_name(char* out, size_t size)
{
    return VC_E_UNSUPPORTED;
}

/* Resets every field even though nothing can be opened, so a caller that looks at handle or
   system_error after the failure sees a zeroed, closed connection. */
vc_error vc_connect_to(vc_conn* conn, const char* pipe_name_utf8, unsigned timeout_ms)
{
    if (conn) {
        conn->handle = NULL;
        conn->next_packet = 0;
        conn->system_error = 0;
        conn->write_timeout_ms = 0;
    }
    return VC_E_UNSUPPORTED;
}

vc_error vc_connect(vc_conn* conn, unsigned timeout_ms)
{
    return vc_connect_to(conn, "", timeout_ms);
}

vc_error vc_send_value(vc_conn* conn, const vc_value* v)
{
    return VC_E_UNSUPPORTED;
}

vc_error vc_send_event(vc_conn* conn, const char* message_utf8, const char* data_utf8)
{
    return VC_E_UNSUPPORTED;
}

/* Only clears the handle, since no call here ever opens one. */
void vc_close(vc_conn* conn)
{
    if (conn)
        conn->handle = NULL;
}
