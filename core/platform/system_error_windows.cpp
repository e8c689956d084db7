/*
 * Fetches a system message as wide text, converts it to UTF-8 and trims it.
 */
#include "core/common/text.h"
#include "core/platform/system_error.h"

#include <windows.h>

namespace vorn::platform {

std::string systemErrorText(unsigned long code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a new buffer's address in the pointer, hence the cast
    // and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no values
    // for them are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr,
                                             0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size,
                            nullptr, nullptr);
    }
    LocalFree(buffer);
    return std::string(trimSpace(text));
}

} // namespace vorn::platform
