#include "core/updater/plan/entry_plan.h"
#include "core/updater/plan/space_needed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

const std::string listed = std::string(64, 'a');
const std::string older = std::string(64, 'b');
const std::string url = "https://example.com/r/data/pack.bin";
const std::string indexUrl = "https://example.com/r/data/pack.bin.chunks";

FileEntry entry(std::string_view chunkIndex = {})
{
    return {"pack", "data/pack.bin", url, listed, chunkIndex};
}

FileEntry sized(std::uint64_t size)
{
    FileEntry sizedEntry = entry();
    sizedEntry.Size = size;
    return sizedEntry;
}

ResumeRecord record(std::uint64_t bytes)
{
    return {"data/pack.bin", url, listed, "\"v1\"", bytes};
}

EntryOnDisk onDisk(const std::string& digest, std::optional<StagingLeftovers> leftovers = {},
                   Target target = Target::GameFile)
{
    return {"data/pack.bin", digest, std::move(leftovers), target};
}

EntryOnDisk withSeeds(EntryOnDisk disk)
{
    disk.seeds = KeptSeeds::Some;
    return disk;
}

StagingLeftovers leftovers(std::optional<ResumeRecord> resume, std::optional<std::uint64_t> part)
{
    return {std::move(resume), part};
}

TEST(EntryPlanTest, EachSituationOnDiskGetsItsOperation)
{
    ResumeRecord otherUrl = record(4096);
    otherUrl.url = "https://example.com/r/other.bin";
    ResumeRecord otherDigest = record(4096);
    otherDigest.sha256 = older;
    ResumeRecord otherPath = record(4096);
    otherPath.path = "data/other.bin";
    struct Case {
        const char* name;
        FileEntry entry;
        EntryOnDisk disk;
        std::string plan; // as describe() prints it
    };
    const std::vector<Case> cases = {
        {"a path outside the game folder",
         entry(),
         {std::nullopt, "", std::nullopt},
         "data/pack.bin: skip (outside the game folder)"},
        {"no local file", entry(), onDisk(""), "data/pack.bin: fetch whole"},
        {"no local file, with a chunk index", entry(indexUrl), onDisk(""),
         "data/pack.bin: fetch whole"},
        {"no local file, with a chunk index and other files' indexes kept", entry(indexUrl),
         withSeeds(onDisk("")), "data/pack.bin: patch from " + indexUrl},
        {"no local file nor a chunk index, other files' indexes kept", entry(),
         withSeeds(onDisk("")), "data/pack.bin: fetch whole"},
        {"current, other files' indexes kept", entry(indexUrl), withSeeds(onDisk(listed)),
         "data/pack.bin: keep"},
        {"a kept part goes before seeds", entry(indexUrl),
         withSeeds(onDisk("", leftovers(record(4096), 4096))),
         "data/pack.bin: resume after 4096 bytes, discard the patch left"},
        {"current", entry(), onDisk(listed), "data/pack.bin: keep"},
        {"current, with staging files left", entry(), onDisk(listed, leftovers(record(4096), 8192)),
         "data/pack.bin: keep, discard the staging files left"},
        {"differs", entry(), onDisk(older), "data/pack.bin: fetch whole"},
        {"a patch candidate", entry(indexUrl), onDisk(older),
         "data/pack.bin: patch from " + indexUrl},
        {"a kept part with its record", entry(), onDisk(older, leftovers(record(4096), 4096)),
         "data/pack.bin: resume after 4096 bytes, discard the patch left"},
        {"a kept part goes before a patch", entry(indexUrl),
         onDisk(older, leftovers(record(4096), 8192)),
         "data/pack.bin: resume after 4096 bytes, discard the patch left"},
        {"a part without a record", entry(), onDisk(older, leftovers(std::nullopt, 4096)),
         "data/pack.bin: fetch whole, discard the staging files left"},
        {"a part shorter than its record says", entry(),
         onDisk(older, leftovers(record(4096), 4095)),
         "data/pack.bin: fetch whole, discard the staging files left"},
        {"a record without its part", entry(), onDisk(older, leftovers(record(4096), std::nullopt)),
         "data/pack.bin: fetch whole, discard the staging files left"},
        {"a kept part as long as the listed size", sized(4096),
         onDisk(older, leftovers(record(4096), 4096)),
         "data/pack.bin: resume after 4096 bytes, discard the patch left"},
        {"a kept part longer than the listed size", sized(4095),
         onDisk(older, leftovers(record(4096), 4096)),
         "data/pack.bin: fetch whole, discard the staging files left"},
        {"a whole part without a record, of the listed size", sized(4096),
         onDisk(older, leftovers(std::nullopt, 4096)),
         "data/pack.bin: resume after 4096 bytes, discard the patch left"},
        {"a part without a record, shorter than the listed size", sized(4096),
         onDisk(older, leftovers(std::nullopt, 4095)),
         "data/pack.bin: fetch whole, discard the staging files left"},
        {"a kept part longer than any unlisted file may be", entry(),
         onDisk(older, leftovers(record(maxUnlistedFileSize + 1), maxUnlistedFileSize + 1)),
         "data/pack.bin: fetch whole, discard the staging files left"},
        {"a record of no bytes", entry(), onDisk(older, leftovers(record(0), 4096)),
         "data/pack.bin: fetch whole, discard the staging files left"},
        {"a record of another URL", entry(), onDisk(older, leftovers(otherUrl, 4096)),
         "data/pack.bin: fetch whole, discard the staging files left"},
        {"a record of another digest", entry(), onDisk(older, leftovers(otherDigest, 4096)),
         "data/pack.bin: fetch whole, discard the staging files left"},
        {"a record of another path", entry(), onDisk(older, leftovers(otherPath, 4096)),
         "data/pack.bin: fetch whole, discard the staging files left"},
        {"a useless part beside a patch candidate", entry(indexUrl),
         onDisk(older, leftovers(std::nullopt, 4096)),
         "data/pack.bin: patch from " + indexUrl + ", discard the part and record left"},
        {"a file of the running program", entry(),
         onDisk(older, std::nullopt, Target::RunningProgramFile),
         "data/pack.bin: fetch whole, replacing a file of the running program"},
        {"a current file of the running program", entry(),
         onDisk(listed, std::nullopt, Target::RunningProgramFile), "data/pack.bin: keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(c.entry, planEntry(c.entry, c.disk)), c.plan);
    }
}

TEST(EntryPlanTest, AResumeCarriesThePartAndItsValidator)
{
    const EntryPlan plan = planEntry(entry(), onDisk(older, leftovers(record(4096), 4096)));
    ASSERT_EQ(plan.operation, Operation::Resume);
    EXPECT_EQ(plan.kept, (KeptPart{4096, "\"v1\""}));
    EXPECT_TRUE(plan.fetches());
    EXPECT_FALSE(planEntry(entry(), onDisk(listed)).fetches());
}

// What a plan writes before its install: the new file whole beside the old one, or what a kept
// part lacks; nothing where the list gives no size.
TEST(EntryPlanTest, BytesToWriteCountTheStagedFile)
{
    FileEntry withIndex = sized(300);
    withIndex.ChunkIndex = indexUrl;
    FileEntry unsized = entry();
    struct Case {
        const char* name;
        FileEntry entry;
        EntryOnDisk disk;
        std::uint64_t bytes;
    };
    const std::vector<Case> cases = {
        {"current", sized(300), onDisk(listed), 0},
        {"missing", sized(300), onDisk(""), 300},
        {"changed", sized(300), onDisk(older), 300},
        {"patched", withIndex, onDisk(older), 300},
        {"resumed", sized(300), onDisk("", leftovers(record(100), 100)), 200},
        {"received whole, not yet installed", sized(300), onDisk("", leftovers(std::nullopt, 300)),
         0},
        {"no listed size", unsized, onDisk(older), 0},
        {"outside the game folder", sized(300), EntryOnDisk{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytesToWrite(c.entry, planEntry(c.entry, c.disk)), c.bytes);
    }
}

} // namespace
} // namespace vorn
