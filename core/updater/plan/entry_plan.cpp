#include "core/updater/plan/entry_plan.h"

namespace vorn {
namespace {

std::optional<KeptPart> keptPartOf(const FileEntry& entry, const std::string& path,
                                   const StagingLeftovers& leftovers)
{
    const auto& record = leftovers.record;
    if (record && record->path == path && record->url == entry.URL &&
        record->sha256 == entry.SHA256 && record->bytes > 0 &&
        record->bytes <= largestSizeOf(entry) && leftovers.partSize &&
        *leftovers.partSize >= record->bytes) {
        return KeptPart{record->bytes, record->validator};
    }
    // A small file that arrived whole gets no record; a pass that ended before its turn (a kill)
    // leaves it as a part of the listed size. Asked for what follows it, the server answers that
    // nothing does, and the listed digest decides whether it is the file.
    if (!record && entry.Size && *entry.Size > 0 && leftovers.partSize == entry.Size) {
        return KeptPart{*entry.Size, ""};
    }
    return std::nullopt;
}

} // namespace

EntryPlan planEntry(const FileEntry& entry, const EntryOnDisk& disk)
{
    EntryPlan plan;
    if (!disk.path) {
        return plan;
    }
    const bool leftovers = disk.leftovers.has_value();
    if (disk.digest == entry.SHA256) {
        plan.operation = Operation::Keep;
        plan.discard = leftovers ? Discard::All : Discard::Nothing;
        return plan;
    }
    plan.target = disk.target;
    if (leftovers) {
        plan.kept = keptPartOf(entry, *disk.path, *disk.leftovers);
    }
    if (plan.kept) {
        plan.operation = Operation::Resume;
    } else if (!entry.ChunkIndex.empty() &&
               (!disk.digest.empty() || disk.seeds == KeptSeeds::Some)) {
        // A local file that could be read (it has a digest) may hold most of the new one, and so
        // may other files whose chunks are known.
        plan.operation = Operation::Patch;
        plan.chunkIndexURL = entry.ChunkIndex;
    } else {
        plan.operation = Operation::FetchWhole;
    }
    if (leftovers) {
        // A patch an earlier pass cut is of use to a patch only; a part no record vouches for, to
        // nothing.
        const bool keepPatch = plan.operation == Operation::Patch;
        const bool keepPart = plan.kept.has_value();
        plan.discard = keepPatch ? (keepPart ? Discard::Nothing : Discard::PartAndRecord)
                                 : (keepPart ? Discard::Patch : Discard::All);
    }
    return plan;
}

std::string describe(const FileEntry& entry, const EntryPlan& plan)
{
    std::string line = std::string(entry.Path.empty() ? entry.Name : entry.Path) + ": ";
    switch (plan.operation) {
    case Operation::Skip:
        return line + "skip (outside the game folder)";
    case Operation::Keep:
        line += "keep";
        break;
    case Operation::FetchWhole:
        line += "fetch whole";
        break;
    case Operation::Resume:
        line += "resume after " + std::to_string(plan.kept ? plan.kept->bytes : 0) + " bytes";
        break;
    case Operation::Patch:
        line += "patch from " + plan.chunkIndexURL;
        break;
    }
    if (plan.fetches() && plan.target == Target::RunningProgramFile) {
        line += ", replacing a file of the running program";
    }
    switch (plan.discard) {
    case Discard::Nothing:
        break;
    case Discard::Patch:
        line += ", discard the patch left";
        break;
    case Discard::PartAndRecord:
        line += ", discard the part and record left";
        break;
    case Discard::All:
        line += ", discard the staging files left";
        break;
    }
    return line;
}

} // namespace vorn
