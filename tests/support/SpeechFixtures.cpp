/*
 * Makes and measures speech test data by running espeak-ng and sox as child processes that
 * exchange files in a temporary directory. Samples in memory are 16 kHz mono floats: speak() has a
 * WAV written and hands it to decodeWithSox(), which reads back headerless samples, while
 * writeWav() goes the other way. A command that fails throws. words() turns text into the word
 * lists that wordErrorRate() compares.
 */
#include "tests/support/SpeechFixtures.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

namespace {

std::vector<float> readRaw(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops an incomplete last sample: 10 bytes give 2 floats. A file that cannot be
    // opened gives none.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    return samples;
}

void run(const std::vector<std::string>& arguments)
{
    const auto [status, output] = Subprocess::run(arguments);
    if (status != 0) {
        throw std::runtime_error("fixture command failed: " + arguments.front());
    }
}

} // namespace

std::vector<float> decodeWithSox(const std::filesystem::path& file)
{
    TempDir dir;
    const auto raw = dir / "out.f32";
    run({ "sox", file.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-r", "16000", raw.string() });
    return readRaw(raw);
}

std::vector<float> speak(const std::string& text, const std::string& voice, int wordsPerMinute)
{
    TempDir dir;
    const auto wav = dir / "speech.wav";
    run({ "espeak-ng", "-v", voice, "-s", std::to_string(wordsPerMinute), "-w", wav.string(), text });
    return decodeWithSox(wav);
}

void writeWav(const std::vector<float>& samples, const std::filesystem::path& file, int rate)
{
    TempDir dir;
    const auto raw = dir / "in.f32";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    }
    // The scope above has closed the stream, so all samples are written out before sox reads them.
    // The options before the input describe its headerless data; those after it set the 16-bit
    // output.
    run({ "sox", "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-r", "16000", raw.string(), "-b", "16",
          "-r", std::to_string(rate), file.string() });
}

std::vector<float> silence(double seconds)
{
    return std::vector<float>(std::size_t(seconds * 16000), 0.0f);
}

std::vector<float> noise(double seconds, float amplitude)
{
    // The fixed seed makes equal arguments give equal samples on every run.
    std::mt19937 random(42);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> samples(std::size_t(seconds * 16000));
    for (auto& s : samples) s = uniform(random);
    return samples;
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    // Unsigned, because std::isalnum and std::tolower are undefined for negative values. Bytes
    // from 0x80 up pass unchanged, which keeps multi-byte UTF-8 letters whole.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c >= 0x80 || c == '\'') {
            current += char(c >= 0x80 ? c : std::tolower(c));
        } else if (!current.empty()) {
            out.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(current);
    // Apostrophes held words together during the split and go only now: "Don't" becomes "dont". A
    // lone apostrophe becomes empty and is removed below.
    for (auto& w : out) {
        w.erase(std::remove(w.begin(), w.end(), '\''), w.end());
    }
    out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
    return out;
}

double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis)
{
    const std::size_t n = reference.size(), m = hypothesis.size();
    // d[i][j] is the fewest edits that turn the first i reference words into the first j
    // hypothesis words. "the cat sat" against "the bat" takes one substitution and one deletion: 2
    // of 3 words, about 66.7.
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t substitution = d[i - 1][j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
            d[i][j] = std::min({ substitution, d[i - 1][j] + 1, d[i][j - 1] + 1 });
        }
    }
    // Insertions can push the rate above 100. An empty reference would divide by zero, so it gives
    // 0 or 100 instead.
    return n == 0 ? (m == 0 ? 0.0 : 100.0) : 100.0 * double(d[n][m]) / double(n);
}

} // namespace corvane::test
