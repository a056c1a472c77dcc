/* veltrane_client: the pipe connection (Windows). */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veltrane_client.h"

#define PIPE_BASE_NAME "\\\\.\\PIPE\\VeltraneAxNative"
#define UNKNOWN_SESSION 9999ul /* the server uses the same number when it cannot find its session */
#define DATA_TYPE_EVENT 0

vc_error vc_pipe_name(char* out, size_t size)
{
    DWORD session = 0;
    int n;
    if (!out)
        return VC_E_ARGUMENT;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        session = UNKNOWN_SESSION;
    n = snprintf(out, size, "%s%lu", PIPE_BASE_NAME, (unsigned long)session);
    return n > 0 && (size_t)n < size ? VC_OK : VC_E_ARGUMENT;
}

char* vc_describe_system_error(unsigned long code, char* out, size_t size)
{
    wchar_t text[512];
    char utf8[1024];
    DWORD n;
    int m = 0;
    if (!out || size == 0)
        return out;
    n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, (DWORD)code,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text / sizeof text[0], NULL);
    if (n == 0) /* no English text installed: the system's own language */
        n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, (DWORD)code, 0, text,
                           sizeof text / sizeof text[0], NULL);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' '))
        --n;
    if (n > 0)
        m = WideCharToMultiByte(CP_UTF8, 0, text, (int)n, utf8, (int)sizeof utf8 - 1, NULL, NULL);
    utf8[m > 0 ? m : 0] = '\0';
    if (m > 0)
        snprintf(out, size, "system error %lu: %s", code, utf8);
    else
        snprintf(out, size, "system error %lu", code);
    return out;
}

static wchar_t* to_wide(const char* utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, NULL, 0);
    wchar_t* w;
    if (n <= 0)
        return NULL;
    w = (wchar_t*)malloc(sizeof(wchar_t) * (size_t)n);
    if (w && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, w, n) != n) {
        free(w);
        w = NULL;
    }
    return w;
}

/* Opens the pipe, waiting while every instance is busy. The time-out bounds the whole loop: an
 * instance that WaitNamedPipeW reported free can be taken by another client before CreateFileW. */
#ifndef ERROR_HANDLES_CLOSED
#define ERROR_HANDLES_CLOSED 676L
#endif

static vc_error open_pipe(vc_conn* conn, const wchar_t* name, unsigned timeout_ms)
{
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        /* Identification only: whoever serves the name may learn who we are, not act as us.
           Overlapped, so that a write can be bounded in time and cancelled. */
        HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, NULL);
        DWORD err;
        ULONGLONG now;
        if (h != INVALID_HANDLE_VALUE) {
            /* A name under \\.\PIPE\ can still lead elsewhere (\\.\PIPE\..\C:\x is the file
             * C:\x): whatever is not a pipe is closed before anything is written to it. */
            if (GetFileType(h) != FILE_TYPE_PIPE) {
                CloseHandle(h);
                conn->system_error = 0;
                return VC_E_NOT_A_PIPE;
            }
            /* We only write, and writes are messages by the pipe's type; message read mode is set
             * for symmetry with the server and its failure does not hinder sending. */
            DWORD mode = PIPE_READMODE_MESSAGE;
            SetNamedPipeHandleState(h, &mode, NULL, NULL);
            conn->handle = h;
            return VC_OK;
        }
        err = GetLastError();
        conn->system_error = err;
        switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return VC_E_NO_SERVER;
        case ERROR_PIPE_BUSY:
            break;
        case ERROR_HANDLES_CLOSED:
            /* The instance was closed while we opened it (seen under wine when the server
             * replaces an instance): a moment later another one listens. */
            if (GetTickCount64() >= deadline)
                return VC_E_BUSY;
            Sleep(1);
            continue;
        default:
            return VC_E_SYSTEM;
        }
        now = GetTickCount64();
        if (now >= deadline)
            return VC_E_BUSY;
        /* 0 would mean the pipe's default time-out, so wait at least 1 ms. */
        if (!WaitNamedPipeW(name, (DWORD)(deadline - now) ? (DWORD)(deadline - now) : 1)) {
            err = GetLastError();
            conn->system_error = err;
            if (err == ERROR_FILE_NOT_FOUND)
                return VC_E_NO_SERVER;
            if (err != ERROR_SEM_TIMEOUT && err != ERROR_PIPE_BUSY && err != ERROR_HANDLES_CLOSED)
                return VC_E_SYSTEM;
            if (GetTickCount64() >= deadline)
                return VC_E_BUSY;
        }
    }
}

/* Only names in the pipe namespace: a file name given by mistake is never opened. */
static int is_pipe_name(const char* name)
{
    static const char prefix[] = "\\\\.\\pipe\\";
    size_t i;
    for (i = 0; prefix[i]; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != prefix[i])
            return 0;
    }
    return name[i] != '\0';
}

vc_error vc_connect_to(vc_conn* conn, const char* pipe_name_utf8, unsigned timeout_ms)
{
    wchar_t* name;
    vc_error e;
    if (!conn || !pipe_name_utf8)
        return VC_E_ARGUMENT;
    conn->handle = NULL;
    conn->next_packet = 0;
    conn->system_error = 0;
    conn->write_timeout_ms = 0;
    if (!is_pipe_name(pipe_name_utf8))
        return VC_E_NOT_A_PIPE;
    name = to_wide(pipe_name_utf8);
    if (!name)
        return VC_E_UTF8;
    e = open_pipe(conn, name, timeout_ms);
    free(name);
    return e;
}

vc_error vc_connect(vc_conn* conn, unsigned timeout_ms)
{
    char name[64];
    vc_error e = vc_pipe_name(name, sizeof name);
    return e == VC_OK ? vc_connect_to(conn, name, timeout_ms) : e;
}

static vc_error write_error(vc_conn* conn, DWORD err)
{
    conn->system_error = err;
    return (err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) ? VC_E_DISCONNECTED
                                                                                                 : VC_E_SYSTEM;
}

/* One WriteFile is one pipe message: the server reads each datagram whole. The write waits while
 * the server's side of the pipe is full; past the connection's time-out it is cancelled and the
 * connection closed, since a cancelled message may have been read in part. */
static vc_error write_message(vc_conn* conn, const uint8_t* data, DWORD size)
{
    OVERLAPPED ov;
    DWORD written = 0;
    vc_error e = VC_OK;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!ov.hEvent) {
        conn->system_error = GetLastError();
        return VC_E_SYSTEM;
    }
    if (!WriteFile((HANDLE)conn->handle, data, size, NULL, &ov)) {
        DWORD err = GetLastError();
        if (err != ERROR_IO_PENDING) {
            CloseHandle(ov.hEvent);
            return write_error(conn, err);
        }
        if (WaitForSingleObject(ov.hEvent, conn->write_timeout_ms ? conn->write_timeout_ms : INFINITE) ==
            WAIT_TIMEOUT) {
            CancelIoEx((HANDLE)conn->handle, &ov);
            e = VC_E_TIMEOUT;
        }
    }
    /* Also after a cancel: the write may have completed before it, and the buffer must not be
     * freed while the system still uses it. */
    if (!GetOverlappedResult((HANDLE)conn->handle, &ov, &written, TRUE)) {
        DWORD err = GetLastError();
        if (err == ERROR_OPERATION_ABORTED && e == VC_E_TIMEOUT)
            conn->system_error = 0;
        else
            e = write_error(conn, err);
    } else if (e == VC_E_TIMEOUT && written == size) {
        e = VC_OK; /* the server took it just as the time ran out */
    } else if (written != size) {
        conn->system_error = 0;
        e = VC_E_SYSTEM;
    }
    CloseHandle(ov.hEvent);
    if (e == VC_E_TIMEOUT)
        vc_close(conn);
    return e;
}

vc_error vc_send_value(vc_conn* conn, const vc_value* v)
{
    vc_buffer datagram;
    vc_error e;
    if (!conn || !v)
        return VC_E_ARGUMENT;
    if (!conn->handle)
        return VC_E_NOT_CONNECTED;
    vc_buffer_init(&datagram);
    e = vc_frame_datagram(v, conn->next_packet, DATA_TYPE_EVENT, &datagram);
    if (e == VC_OK) {
        ++conn->next_packet;
        e = write_message(conn, datagram.data, (DWORD)datagram.size);
    }
    vc_buffer_free(&datagram);
    return e;
}

vc_error vc_send_event(vc_conn* conn, const char* message_utf8, const char* data_utf8)
{
    vc_value items[2];
    vc_value event;
    if (!message_utf8 || !data_utf8)
        return VC_E_ARGUMENT;
    items[0] = vc_text(message_utf8);
    items[1] = vc_text(data_utf8);
    event = vc_array1(items, 0, 1);
    return vc_send_value(conn, &event);
}

void vc_close(vc_conn* conn)
{
    if (conn && conn->handle) {
        CloseHandle((HANDLE)conn->handle);
        conn->handle = NULL;
    }
}
