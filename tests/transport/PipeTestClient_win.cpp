// A client process for the pipe server tests.
//   pipe_test_client send <count> <tag>  writes <count> datagrams [<tag>, i] and exits 0
//   pipe_test_client half <tag>          writes the first half of a datagram, then waits to be
//                                        terminated (ends by itself after 60 s)
// Exit 2: no connection; 3: a write failed; 4: bad arguments.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "DatagramBytes.h"
#include "PipeClient_win.h"

using namespace veltrane;
using namespace veltrane::testing;

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 4;
    const std::wstring mode = argv[1];
    RebuildPipeName();
    auto client = TPipeClient::Connect();
    if (!client) return 2;
    if (mode == L"send" && argc == 4) {
        const int count = _wtoi(argv[2]);
        const std::u16string tag(reinterpret_cast<const char16_t*>(argv[3]));
        for (int i = 0; i < count; ++i)
            if (!client->Write(Datagram(tag, UIntText(static_cast<uint64_t>(i))))) return 3;
        return 0;
    }
    if (mode == L"half") {
        const std::u16string tag(reinterpret_cast<const char16_t*>(argv[2]));
        auto d = Datagram(tag);
        d.resize(d.size() / 2);
        if (!client->Write(d)) return 3;
        Sleep(60000);
        return 0;
    }
    return 4;
}
