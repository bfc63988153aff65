// The names of the files the firmware keeps in flash and on the card, and the
// firmware part number its image file is named after.
#pragma once

#include <array>
#include <cstddef>

namespace docname {

inline constexpr char kConfig[] = "CONFIG.XML";
inline constexpr char kSystem[] = "SYSTEM.XML";
inline constexpr char kStatus[] = "STATUS.XML";
inline constexpr char kLog[] = "LOG.XML";
inline constexpr char kPlaylist[] = "PLAYLIST.XML";
inline constexpr char kDirectory[] = "DIRECTORY.XML";
inline constexpr char kDiagnostics[] = "DIAGNOSTICS.XML";
inline constexpr char kRtd[] = "RTD.BIN";
inline constexpr char kDiagDb[] = "DIAGDB.BIN";
inline constexpr char kTranslationTable[] = "TRANSLATIONTABLE.HEX";

inline constexpr char kFirmwarePart[] = "QB20139";
// What a firmware image's name ends with.
inline constexpr char kImageSuffix[] = ".EXE";

namespace detail {
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> join(const char (&a)[A], const char (&b)[B]) {
    std::array<char, A + B - 1> out{};
    for (std::size_t i = 0; i + 1 < A; i++) out[i] = a[i];
    for (std::size_t i = 0; i < B; i++) out[A - 1 + i] = b[i];
    return out;
}
}  // namespace detail

// The running firmware's image file, "<part>.EXE".
inline constexpr auto kFirmwareImageName = detail::join(kFirmwarePart, kImageSuffix);
inline constexpr const char* kFirmwareImage = kFirmwareImageName.data();

}  // namespace docname
