#include "core/updater/staging/staging.h"

#include "core/common/file_io.h"
#include "core/common/log.h"
#include "core/platform/file_ops.h"
#include "core/platform/paths.h"
#include "core/updater/hashing/file_digest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view partSuffix = ".part";
constexpr std::string_view recordSuffix = ".resume";
constexpr std::string_view patchSuffix = ".patch";
constexpr std::string_view asideSuffix = ".old";

bool isLowerHex(std::string_view digits)
{
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The low stagingDigits hexadecimal digits of `bits`, lowest first.
std::string hexDigitsOf(std::uint64_t bits)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < stagingDigits; ++i, bits >>= 4) {
        text += digits[bits & 0x0f];
    }
    return text;
}

void removeRegularFile(const fs::path& path)
{
    std::error_code error;
    if (fs::is_regular_file(platform::symlinkStatus(path, error))) {
        platform::removePath(path, error);
    }
}

} // namespace

std::string randomStagingDigits()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return hexDigitsOf(generator());
}

fs::path randomStagingName(const fs::path& folder, StagingKind kind)
{
    return folder / (std::string(stagingPrefix) + randomStagingDigits() +
                     std::string(kind == StagingKind::Part ? partSuffix : asideSuffix));
}

StagingStem stagingStemFor(const std::string& cleanedPath)
{
    Sha256 sha;
    sha.update(cleanedPath);
    std::string hex = sha.hex();
    if (!hex.empty()) {
        hex.resize(stagingDigits);
    } else {
        // Without the library's digest the names are still stable, only less spread.
        std::uint64_t bits = 1469598103934665603ULL;
        for (const char c : cleanedPath) {
            bits = (bits ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        }
        hex = hexDigitsOf(bits);
    }
    StagingStem stem;
    std::copy_n(hex.begin(), stagingDigits, stem.digits.begin());
    return stem;
}

std::string StagingStem::text() const
{
    return std::string(stagingPrefix) + std::string(digits.data(), digits.size());
}

StagingNames stagingNamesFor(const std::string& cleanedPath, const StagingStem& stem)
{
    const fs::path folder = pathFromUtf8(cleanedPath).parent_path();
    const std::string name = stem.text();
    return {folder / (name + std::string(partSuffix)), folder / (name + std::string(recordSuffix)),
            folder / (name + std::string(patchSuffix))};
}

StagingNames stagingNamesFor(const std::string& cleanedPath)
{
    return stagingNamesFor(cleanedPath, stagingStemFor(cleanedPath));
}

bool isStagingFileName(std::string_view name)
{
    if (!name.starts_with(stagingPrefix) || name.size() < stagingPrefix.size() + stagingDigits) {
        return false;
    }
    const std::string_view suffix = name.substr(stagingPrefix.size() + stagingDigits);
    return (suffix == partSuffix || suffix == recordSuffix || suffix == patchSuffix ||
            suffix == asideSuffix) &&
           isLowerHex(name.substr(stagingPrefix.size(), stagingDigits));
}

bool freeStagingName(const fs::path& name)
{
    std::error_code error;
    const fs::file_status status = platform::symlinkStatus(name, error);
    if (error || !fs::exists(status)) {
        return !error || error == std::errc::no_such_file_or_directory;
    }
    if (fs::is_regular_file(status) || fs::is_symlink(status)) {
        return platform::removePath(name, error) || !error;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path aside = name;
        aside += "." + randomStagingDigits() + ".aside";
        std::error_code taken;
        if (fs::exists(platform::symlinkStatus(aside, taken))) {
            continue;
        }
        platform::renamePath(name, aside, error);
        if (!error) {
            logLine("moved aside from a staging name: " + pathToUtf8(name) + " -> " +
                    pathToUtf8(aside));
            return true;
        }
        break;
    }
    logLine("staging name taken: " + pathToUtf8(name) + ": " + error.message());
    return false;
}

bool rewriteResumeRecord(std::FILE*& open, const fs::path& file, const std::string& record)
{
    if (open == nullptr) {
        open = freeStagingName(file) ? openFile(file, "wbx") : nullptr;
        if (open == nullptr) {
            return false;
        }
        std::setvbuf(open, nullptr, _IONBF, 0);
    }
    return std::fseek(open, 0, SEEK_SET) == 0 &&
           std::fwrite(record.data(), 1, record.size(), open) == record.size();
}

std::FILE* createRandomStagingFile(const std::string& target, fs::path& stagingPath)
{
    const fs::path folder = pathFromUtf8(target).parent_path();
    std::FILE* file = nullptr;
    int openError = 0;
    for (int attempt = 0; attempt < 8 && file == nullptr; ++attempt) {
        stagingPath = randomStagingName(folder, StagingKind::Part);
        file = openFile(stagingPath, "wbx");
        openError = errno;
        if (file == nullptr && openError != EEXIST) {
            break;
        }
    }
    if (file == nullptr) {
        stagingPath.clear();
        errno = openError;
    }
    return file;
}

StagingLeftovers lookAtStaging(const StagingNames& names)
{
    StagingLeftovers found;
    found.record = readResumeRecord(names.record);
    std::error_code error;
    if (fs::is_regular_file(platform::symlinkStatus(names.part, error))) {
        const std::uintmax_t size = platform::fileSize(names.part, error);
        if (!error) {
            found.partSize = size;
        }
    }
    return found;
}

void discardStaging(const StagingNames& names)
{
    removeRegularFile(names.part);
    removeRegularFile(names.record);
}

void discardPatch(const StagingNames& names)
{
    removeRegularFile(names.patch);
}

namespace {

using StemSet = std::unordered_set<std::string>;

// The stem of a staging file's name that a listed file may resume from (".part", ".resume",
// ".patch"); none for another name, and for a file set aside, which no target claims.
std::optional<std::string_view> claimableStem(std::string_view name)
{
    if (!isStagingFileName(name) || name.ends_with(asideSuffix)) {
        return std::nullopt;
    }
    return name.substr(0, stagingPrefix.size() + stagingDigits);
}

// Removes the staging files in the resolved folder `real` whose stems no target claims; returns
// the claimed stems found there. Nothing goes in a folder outside `root`, the working directory
// resolved.
StemSet removeLeftoverStagingFiles(const fs::path& real, const fs::path& root,
                                   const StemSet& claimed)
{
    StemSet found;
    const fs::path relative = real.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
        return found;
    }
    std::error_code error;
    const std::vector<platform::FolderEntry> entries = platform::listFolder(real, error);
    if (error) {
        return found;
    }
    for (const platform::FolderEntry& entry : entries) {
        const std::u8string name = entry.name.u8string();
        const std::string text(reinterpret_cast<const char*>(name.data()), name.size());
        if (!isStagingFileName(text) || entry.type != fs::file_type::regular) {
            continue;
        }
        const auto stem = claimableStem(text);
        if (stem && claimed.contains(std::string(*stem))) {
            found.emplace(*stem);
        } else {
            platform::removePath(real / entry.name, error);
        }
    }
    return found;
}

} // namespace

// Claims are gathered per folder as resolved, so entries that reach one folder under different
// names (through a link, in another letter case) claim together: the folder's clean-up spares
// what any of them claims. A claim is a stem, one text per target whatever its three names. A
// folder that cannot be resolved (none is there yet) has nothing to clean up.
std::vector<Leftovers> cleanUpStaging(const std::vector<StagingTarget>& targets)
{
    struct Claim {
        std::set<fs::path> folders; // as resolved: one, or more where letter case tells apart
        StemSet stems;
        StemSet found; // the claimed stems that are there
    };
    std::map<std::string, Claim> claims;
    std::map<std::string, Claim*, std::less<>> bySpelling; // each spelling resolved once
    std::vector<Claim*> claimOf(targets.size(), nullptr);
    std::string_view lastSpelling;
    Claim* last = nullptr;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].path == nullptr) {
            continue;
        }
        const std::string& path = *targets[i].path;
        const std::size_t slash = path.rfind('/');
        const std::string_view folder = slash == std::string::npos
                                            ? std::string_view(".")
                                            : std::string_view(path).substr(0, slash);
        // A list usually names the files of one folder one after another.
        if (last == nullptr || folder != lastSpelling) {
            auto at = bySpelling.find(folder);
            if (at == bySpelling.end()) {
                std::error_code error;
                // Links resolved, so that a listed folder that is a link to elsewhere is left
                // alone.
                fs::path real = platform::canonicalPath(pathFromUtf8(folder), error);
                // An unresolved spelling keys a claim of its own, with a "?" no path holds.
                const std::string key = error ? "?" + std::string(folder) : placeKey(real);
                Claim& claim = claims[key];
                if (!error) {
                    claim.folders.insert(std::move(real));
                }
                at = bySpelling.emplace(std::string(folder), &claim).first;
            }
            last = at->second;
            lastSpelling = at->first;
        }
        claimOf[i] = last;
        last->stems.insert(targets[i].stem->text());
    }
    std::error_code error;
    const fs::path root = platform::canonicalPath(fs::current_path(error), error);
    for (auto& [key, claim] : claims) {
        for (const fs::path& folder : claim.folders) {
            if (!error) {
                claim.found.merge(removeLeftoverStagingFiles(folder, root, claim.stems));
            }
        }
        // Only the found stems are looked up from here on.
        StemSet().swap(claim.stems);
    }
    std::vector<Leftovers> leftovers(targets.size(), Leftovers::None);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // The stem's text is made again rather than kept: a long list's would take megabytes.
        if (claimOf[i] != nullptr && !claimOf[i]->found.empty() &&
            claimOf[i]->found.contains(targets[i].stem->text())) {
            leftovers[i] = Leftovers::Found;
        }
    }
    return leftovers;
}

} // namespace vorn
