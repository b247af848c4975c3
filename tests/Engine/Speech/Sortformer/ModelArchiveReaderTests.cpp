/*
 * Checks that the two model readers return exact files, shapes and values from good input and
 * refuse bad input with a CheckpointError whose text gives the reason. Input comes from fixture
 * files, from cut copies of them, from tar archives built with TarWriter and from pickles wrapped
 * in a hand-built zip. The first test chains both readers: the weights file that NemoArchive
 * unpacks is the one TorchCheckpoint reads. Refusal tests run the reader inside `refusal`, which
 * turns the error into text to match. Tests that write files do so in a temporary folder of their
 * own, so they need no order.
 */
#include "Engine/Speech/Sortformer/CheckpointError.h"
#include "Engine/Speech/Sortformer/NemoArchive.h"
#include "Engine/Speech/Sortformer/TorchCheckpoint.h"
#include "tests/Engine/Speech/Sortformer/TarWriter.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::TarWriter;
using testing::HasSubstr;
using namespace std::string_literals;

// CORVANE_SOURCE_DIR must expand to a string literal, because it is joined to the path by literal
// concatenation.
const fs::path fixtures = CORVANE_SOURCE_DIR "/tests/Engine/Speech/Sortformer/fixtures";

// A file that cannot be opened gives an empty string, not an error, so a missing fixture shows up
// later as a failed expectation.
std::string readFile(const fs::path& path)
{
    // Binary mode matters: text mode may translate line ends on some platforms and would corrupt
    // archives.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Catches CheckpointError alone; an exception of another type passes through and fails the test,
// so a refusal must have the right type as well as the right words.
std::string refusal(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CheckpointError& error) {
        return error.what();
    }
    // Tests that accept any wording compare against this exact text, so change it there too.
    return "(not refused)";
}


// The CRC-32 that zip uses, one bit at a time. `0u - (crc & 1u)` is all ones when the low bit is
// set and zero otherwise, so the polynomial is mixed in without a branch. Empty data gives 0, and
// "123456789" gives 0xCBF43926.
std::uint32_t crc32(const std::string& data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    // Bytes must be unsigned: where char is signed, the 0x80 that opens each pickle would widen to
    // 0xFFFFFF80 and spoil the upper bits.
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

//! A stored (uncompressed) zip holding `hand/data.pkl` and `hand/byteorder`, the layout
//! torch writes, so that only the pickle differs from a real checkpoint.
std::string zipWithPickle(const std::string& pickle)
{
    // Appends the low `bytes` bytes of value, lowest first, as zip requires: 0x04034b50 in 4 bytes
    // becomes 50 4B 03 04.
    auto le = [](std::string& out, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out += char((value >> (8 * i)) & 0xFF);
        }
    };
    std::string out;
    std::string central;
    int count = 0;
    for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>> {
             { "hand/data.pkl", pickle }, { "hand/byteorder", "little" } }) {
        // Taken before the local header is appended, since the central entry must point at that
        // header's first byte. It is 0 for the first entry; the second starts after a 30-byte
        // header, a 13-byte name and the pickle.
        const auto offset = out.size();
        const auto crc = crc32(data);
        le(out, 0x04034b50, 4);
        le(out, 20, 2); le(out, 0, 2); le(out, 0, 2); le(out, 0, 2); le(out, 0, 2);
        // The size is written twice because stored data has equal compressed and uncompressed
        // sizes.
        le(out, crc, 4); le(out, data.size(), 4); le(out, data.size(), 4);
        le(out, name.size(), 2); le(out, 0, 2);
        out += name + data;
        le(central, 0x02014b50, 4);
        le(central, 20, 2); le(central, 20, 2); le(central, 0, 2); le(central, 0, 2); le(central, 0, 2); le(central, 0, 2);
        le(central, crc, 4); le(central, data.size(), 4); le(central, data.size(), 4);
        le(central, name.size(), 2); le(central, 0, 2); le(central, 0, 2); le(central, 0, 2); le(central, 0, 2);
        le(central, 0, 4); le(central, offset, 4);
        central += name;
        ++count;
    }
    // Must be read before the directory is appended: the end record states where the directory
    // starts.
    const auto centralAt = out.size();
    out += central;
    le(out, 0x06054b50, 4);
    le(out, 0, 2); le(out, 0, 2); le(out, count, 2); le(out, count, 2);
    le(out, central.size(), 4); le(out, centralAt, 4); le(out, 0, 2);
    return out;
}

// GIVEN the tiny Sortformer that the oracle saved with the toolkit
// WHEN it is unpacked and its checkpoint read
// THEN the configuration and every weight are there, with the shapes torch gave them
TEST(ModelArchiveReader, ReadsTheReferenceArchive)
{
    test::TempDir dir;
    const auto files = NemoArchive::unpack(fixtures / "sortformer-tiny.nemo", dir.path());
    EXPECT_THAT(files, testing::UnorderedElementsAre(fs::path("model_config.yaml"), fs::path("model_weights.ckpt")));
    EXPECT_THAT(readFile(dir / "model_config.yaml"), HasSubstr("spkcache_len: 188"));

    const auto checkpoint = TorchCheckpoint::read(dir / "model_weights.ckpt");
    const auto& tensors = checkpoint.tensors();
    ASSERT_TRUE(tensors.contains("encoder.layers.0.self_attn.pos_bias_u"));
    EXPECT_EQ(tensors.at("encoder.layers.0.self_attn.pos_bias_u").shape, (std::vector<std::int64_t> { 4, 16 }));
    EXPECT_EQ(tensors.at("preprocessor.featurizer.fb").shape, (std::vector<std::int64_t> { 1, 128, 257 }));
    // A Hann window of 400 samples: zero at the ends, one in the middle.
    const auto& window = tensors.at("preprocessor.featurizer.window").values;
    // Stops the test here on a wrong size, as the reads below would run past a shorter vector.
    ASSERT_EQ(window.size(), 400u);
    EXPECT_NEAR(window[0], 0.0f, 1e-6);
    // Looser than the check at the end: in a symmetric window of even length no sample sits
    // exactly on the peak, and sample 200 would be about 0.000016 below one.
    EXPECT_NEAR(window[200], 1.0f, 1e-4);
    EXPECT_EQ(tensors.at("encoder.layers.0.conv.batch_norm.num_batches_tracked").dtype, TorchCheckpoint::DType::int64);
    for (const auto& [name, tensor] : tensors) {
        // Starting from 1 makes a scalar, whose shape is empty, expect one value, while a zero
        // dimension expects none.
        std::int64_t count = 1;
        for (auto d : tensor.shape) {
            count *= d;
        }
        EXPECT_EQ(std::int64_t(tensor.values.size()), count) << name;
    }
}

// Every stored type is widened to float; views (transposed, offset into a shared storage,
// empty, a scalar) come out row-major with their own values.
TEST(ModelArchiveReader, ReadsEveryTypeAndLayoutTorchSaves)
{
    const auto checkpoint = TorchCheckpoint::read(fixtures / "mixed.pt");
    const auto& t = checkpoint.tensors();
    std::vector<float> base;
    for (int i = 0; i < 12; ++i) {
        // Runs from -1 to 1.75 in steps of 0.25, which needs so few significant bits that even the
        // 16-bit types hold it exactly; hence the plain equality below.
        base.push_back(float(i) / 4 - 1);
    }
    for (const char* name : { "f32", "f16", "bf16", "f64" }) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(t.contains(name));
        EXPECT_EQ(t.at(name).shape, (std::vector<std::int64_t> { 3, 4 }));
        EXPECT_EQ(t.at(name).values, base); // each value is exact in every one of these types
    }
    EXPECT_EQ(t.at("f16").dtype, TorchCheckpoint::DType::float16);
    EXPECT_EQ(t.at("bf16").dtype, TorchCheckpoint::DType::bfloat16);
    EXPECT_EQ(t.at("i64").values, (std::vector<float> { -3, 0, 7 }));
    EXPECT_TRUE(t.at("scalar").shape.empty());
    EXPECT_EQ(t.at("scalar").values, (std::vector<float> { 5 }));

    // Rows of the transposed tensor are columns of base, so it begins -1, 0, 1, -0.75. A reader
    // that ignored strides would give base's own order and fail.
    std::vector<float> transposed;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) {
            transposed.push_back(base[std::size_t(r * 4 + c)]);
        }
    }
    EXPECT_EQ(t.at("transposed").shape, (std::vector<std::int64_t> { 4, 3 }));
    EXPECT_EQ(t.at("transposed").values, transposed);
    EXPECT_EQ(t.at("tail").values, (std::vector<float> { 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ(t.at("head").values, (std::vector<float> { 0, 1, 2 }));
    EXPECT_EQ(t.at("empty").shape, (std::vector<std::int64_t> { 0, 4 }));
    EXPECT_TRUE(t.at("empty").values.empty());
}

TEST(ModelArchiveReader, RefusesCheckpointsThatAreNotJustTensors)
{
    EXPECT_THAT(refusal([] { TorchCheckpoint::read(fixtures / "hostile-global.pt"); }), HasSubstr("system"));
    EXPECT_THAT(refusal([] { TorchCheckpoint::read(fixtures / "short-storage.pt"); }), HasSubstr("cut short"));
    EXPECT_THAT(refusal([] { TorchCheckpoint::read(fixtures / "missing.pt"); }), HasSubstr("could not be opened"));
    EXPECT_THAT(refusal([] { TorchCheckpoint::parse("not a zip at all", "junk.pt"); }), HasSubstr("junk.pt"));

    // A checkpoint cut anywhere: never a crash, always a refusal.
    const auto whole = readFile(fixtures / "mixed.pt");
    // A zip's directory and end record lie at its end, so even the cut of 30 bytes removes the
    // whole 22-byte end record.
    for (std::size_t keep : { std::size_t(0), std::size_t(30), whole.size() / 3, whole.size() / 2, whole.size() - 30 }) {
        SCOPED_TRACE(keep);
        EXPECT_NE(refusal([&] { TorchCheckpoint::parse(whole.substr(0, keep), "cut.pt"); }), "(not refused)");
    }
}

// Hand-made pickles inside a real checkpoint's zip: each names or does something a saved
// state dictionary never does.
TEST(ModelArchiveReader, RefusesPicklesBeyondTheTensorSubset)
{
    // The helper's zip itself is read: a plain ordered dictionary with no tensors is fine.
    EXPECT_TRUE(TorchCheckpoint::parse(zipWithPickle("\x80\x02" "ccollections\nOrderedDict\n" ")R."s), "hand.pt")
                    .tensors()
                    .empty());
    struct Case {
        const char* name;
        std::string pickle;
        const char* error;
    };
    // The literals are split after "\x02" because a hex escape would swallow a following letter
    // such as 'c'. The `s` suffix keeps the embedded zero bytes, at which a plain C string would
    // end.
    const std::vector<Case> cases {
        { "a shell command", "\x80\x02" "cposix\nsystem\n" "X\x04\0\0\0true" "\x85R."s, "posix.system" },
        { "builtins.eval", "\x80\x02" "cbuiltins\neval\n" ")R."s, "builtins.eval" },
        { "a storage type called", "\x80\x02" "ctorch\nFloatStorage\n" ")R."s, "calls a storage" },
        { "an opcode beyond the subset (INST)", "\x80\x02" "iposix\nsystem\n."s, "opcode" },
        { "a stack underflow", "\x80\x02" "R."s, "malformed" },
        { "a memo never stored", "\x80\x02" "h\x05."s, "never stored" },
        { "a list at the top", "\x80\x02" "]."s, "dictionary" },
    };
    // Lists nested a million deep: refused, not a stack overflow when they are freed.
    const int levels = 1'000'000;
    // Each ']' pushes an empty list and each 'a' appends the top list to the one below, so one
    // list remains: three levels would be "]]]aa". The closing "." is added with the case.
    const std::string deep = "\x80\x02"s + std::string(levels, ']') + std::string(levels - 1, 'a');
    // A list appended to itself through the memo.
    const std::string loop = "\x80\x02" "]q\x00" "h\x00" "a."s;
    std::vector<Case> all = cases;
    all.push_back({ "deep nesting", deep + ".", "nest too deeply" });
    all.push_back({ "a list holding itself", loop, "holds itself" });
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(refusal([&] { TorchCheckpoint::parse(zipWithPickle(c.pickle), "hand.pt"); }), HasSubstr(c.error));
    }
}

// An entry gives name, content, tar type flag and link target, the later ones optional; `error` is
// a part of the expected message, not all of it.
struct ArchiveCase {
    const char* name;
    std::vector<TarWriter::Entry> entries;
    const char* error;
};

TEST(ModelArchiveReader, RefusesArchivesThatReachOutsideTheirFolder)
{
    // The first case puts a good file before the bad one, so a reader that wrote entries as it met
    // them would leave the folder behind. "a/../../evil" starts harmlessly and only leaves the
    // folder once its parts are resolved.
    const std::vector<ArchiveCase> cases {
        { "a parent path", { { "model_config.yaml", "a: 1" }, { "../evil", "x" } }, "outside" },
        { "a nested parent path", { { "a/../../evil", "x" } }, "outside" },
        { "an absolute path", { { "/tmp/evil", "x" } }, "outside" },
        { "a symbolic link", { { "link", "", '2', "/etc/passwd" } }, "not a file" },
        { "a hard link", { { "link", "", '1', "model_config.yaml" } }, "link" },
        { "a device", { { "dev", "", '3' } }, "not a file" },
        { "no entries", {}, "empty" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that "out" cannot exist from the case before.
        test::TempDir dir;
        TarWriter::write(dir / "model.nemo", TarWriter::archive(c.entries));
        EXPECT_THAT(refusal([&] { NemoArchive::unpack(dir / "model.nemo", dir / "out"); }), HasSubstr(c.error));
        // Refused before anything was written, inside the folder or out of it.
        EXPECT_FALSE(fs::exists(dir / "out"));
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));
    }
}

TEST(ModelArchiveReader, RefusesACutArchive)
{
    const auto whole = readFile(fixtures / "sortformer-tiny.nemo");
    // The fixture must stay larger than 20,000 bytes: below that the subtraction wraps around,
    // `substr` keeps the whole file and nothing is cut.
    for (std::size_t keep : { std::size_t(100), std::size_t(3000), whole.size() / 2, whole.size() - 20000 }) {
        SCOPED_TRACE(keep);
        test::TempDir dir;
        TarWriter::write(dir / "cut.nemo", whole.substr(0, keep));
        EXPECT_NE(refusal([&] { NemoArchive::unpack(dir / "cut.nemo", dir / "out"); }), "(not refused)");
        EXPECT_FALSE(fs::exists(dir / "out" / "model_weights.ckpt"));
    }
}

TEST(ModelArchiveReader, KeepsSafeNestedPathsAndStopsWhenCancelled)
{
    test::TempDir dir;
    TarWriter::write(dir / "m.nemo", TarWriter::archive({ { "./sub/", "", '5' }, { "./sub/../a.txt", "A" }, { "sub/b.txt", "B" } }));
    const auto files = NemoArchive::unpack(dir / "m.nemo", dir / "out");
    // Paths come back normalised and in archive order: "./sub/../a.txt" stays inside the folder
    // and becomes "a.txt". The directory entry is not listed.
    EXPECT_THAT(files, testing::ElementsAre(fs::path("a.txt"), fs::path("sub/b.txt")));
    EXPECT_EQ(readFile(dir / "out" / "a.txt"), "A");
    EXPECT_EQ(readFile(dir / "out" / "sub" / "b.txt"), "B");

    // The callback asks to stop from its first call, and the result must be Cancelled rather than
    // a list of files.
    EXPECT_THROW(NemoArchive::unpack(dir / "m.nemo", dir / "again", [] { return true; }), Cancelled);
}

} // namespace
} // namespace corvane
