// The functions of WinHTTP, BCrypt and DbgHelp that the platform layer calls, bound at run
// time to the DLLs in System32 (system_library.h) instead of being imported: an import is
// resolved by the loader before `main` runs, from the program's own folder first. The callers
// keep calling the functions by their names, unchanged.
//
// MinGW's headers declare the WinHTTP and BCrypt functions as ordinary functions: they are
// defined here, each forwarding to the system DLL's export. They declare the DbgHelp functions
// as imported, so callers read an import slot `__imp_<name>`: the slots are defined here,
// starting at a forwarder. A function whose DLL or export is missing fails the way the
// function itself reports failure, with ERROR_PROC_NOT_FOUND as the last error.
#include <windows.h>
// After windows.h, which they rely on.
#include <bcrypt.h>
#include <dbghelp.h>
#include <winhttp.h>

#include "platform/windows/system_library.h"

namespace {

using platform::windows::system_function;

constexpr wchar_t kWinHttp[] = L"winhttp.dll";
constexpr wchar_t kBCrypt[] = L"bcrypt.dll";
constexpr wchar_t kDbgHelp[] = L"dbghelp.dll";

// STATUS_DLL_NOT_FOUND, which RtlNtStatusToDosError turns into ERROR_MOD_NOT_FOUND.
constexpr NTSTATUS kDllNotFound = static_cast<NTSTATUS>(0xC0000135L);

template <class Function>
Function find(const wchar_t* library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(system_function(library, name)));
}

}  // namespace

// Each forwarder looks its export up once (a thread-safe local static) and calls it.
#define VELMORA_FORWARD_AS(name, library, export, failure, Result, parameters, arguments) \
  Result WINAPI name parameters {                                                         \
    using Function = Result(WINAPI*) parameters;                                          \
    static const Function real = find<Function>(library, #export);                        \
    if (real == nullptr) {                                                                \
      SetLastError(ERROR_PROC_NOT_FOUND);                                                 \
      return failure;                                                                     \
    }                                                                                     \
    return real arguments;                                                                \
  }
#define VELMORA_FORWARD(library, failure, Result, name, parameters, arguments) \
  VELMORA_FORWARD_AS(name, library, name, failure, Result, parameters, arguments)

extern "C" {

VELMORA_FORWARD(kWinHttp, nullptr, HINTERNET, WinHttpOpen,
                (LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags),
                (agent, access, proxy, bypass, flags))
VELMORA_FORWARD(kWinHttp, nullptr, HINTERNET, WinHttpConnect,
                (HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD reserved),
                (session, server, port, reserved))
VELMORA_FORWARD(kWinHttp, nullptr, HINTERNET, WinHttpOpenRequest,
                (HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                 LPCWSTR referrer, LPCWSTR* types, DWORD flags),
                (connection, verb, object, version, referrer, types, flags))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpCloseHandle, (HINTERNET handle), (handle))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpCrackUrl,
                (LPCWSTR url, DWORD length, DWORD flags, LPURL_COMPONENTS parts),
                (url, length, flags, parts))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpSetTimeouts,
                (HINTERNET handle, int resolve, int connect, int send, int receive),
                (handle, resolve, connect, send, receive))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpSetOption,
                (HINTERNET handle, DWORD option, LPVOID buffer, DWORD length),
                (handle, option, buffer, length))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpSendRequest,
                (HINTERNET request, LPCWSTR headers, DWORD headers_length, LPVOID optional,
                 DWORD optional_length, DWORD total_length, DWORD_PTR context),
                (request, headers, headers_length, optional, optional_length, total_length,
                 context))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpWriteData,
                (HINTERNET request, LPCVOID buffer, DWORD length, LPDWORD written),
                (request, buffer, length, written))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpReceiveResponse,
                (HINTERNET request, LPVOID reserved), (request, reserved))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpQueryHeaders,
                (HINTERNET request, DWORD level, LPCWSTR name, LPVOID buffer, LPDWORD length,
                 LPDWORD index),
                (request, level, name, buffer, length, index))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpQueryDataAvailable,
                (HINTERNET request, LPDWORD available), (request, available))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpReadData,
                (HINTERNET request, LPVOID buffer, DWORD length, LPDWORD read),
                (request, buffer, length, read))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpGetIEProxyConfigForCurrentUser,
                (WINHTTP_CURRENT_USER_IE_PROXY_CONFIG * config), (config))
VELMORA_FORWARD(kWinHttp, FALSE, WINBOOL, WinHttpGetProxyForUrl,
                (HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                 WINHTTP_PROXY_INFO* info),
                (session, url, options, info))

VELMORA_FORWARD(kBCrypt, kDllNotFound, NTSTATUS, BCryptGenRandom,
                (BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length, ULONG flags),
                (algorithm, buffer, length, flags))

}  // extern "C"

namespace {

VELMORA_FORWARD_AS(forward_SymSetOptions, kDbgHelp, SymSetOptions, 0, DWORD, (DWORD options),
                   (options))
VELMORA_FORWARD_AS(forward_SymInitializeW, kDbgHelp, SymInitializeW, FALSE, WINBOOL,
                   (HANDLE process, PCWSTR search_path, WINBOOL invade),
                   (process, search_path, invade))
VELMORA_FORWARD_AS(forward_SymFromAddrW, kDbgHelp, SymFromAddrW, FALSE, WINBOOL,
                   (HANDLE process, DWORD64 address, PDWORD64 displacement, PSYMBOL_INFOW symbol),
                   (process, address, displacement, symbol))
VELMORA_FORWARD_AS(forward_SymGetLineFromAddrW64, kDbgHelp, SymGetLineFromAddrW64, FALSE, WINBOOL,
                   (HANDLE process, DWORD64 address, PDWORD displacement, PIMAGEHLP_LINEW64 line),
                   (process, address, displacement, line))

}  // namespace

// The import slots the DbgHelp callers read.
decltype(&SymSetOptions) imported_SymSetOptions __asm__("__imp_SymSetOptions") =
    &forward_SymSetOptions;
decltype(&SymInitializeW) imported_SymInitializeW __asm__("__imp_SymInitializeW") =
    &forward_SymInitializeW;
decltype(&SymFromAddrW) imported_SymFromAddrW __asm__("__imp_SymFromAddrW") = &forward_SymFromAddrW;
decltype(&SymGetLineFromAddrW64) imported_SymGetLineFromAddrW64 __asm__(
    "__imp_SymGetLineFromAddrW64") = &forward_SymGetLineFromAddrW64;

#undef VELMORA_FORWARD
#undef VELMORA_FORWARD_AS
