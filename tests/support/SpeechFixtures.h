#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test {

//! `text` spoken by espeak-ng with `voice` ("en", "de", "ja", "en+f3"), as 16 kHz mono floats.
std::vector<float> speak(const std::string& text, const std::string& voice = "en", int wordsPerMinute = 160);

//! Any audio file decoded by sox to 16 kHz mono floats (the rate conversion included).
std::vector<float> decodeWithSox(const std::filesystem::path& file);

//! Writes 16 kHz mono floats as a WAV file of `rate` Hz (sox converts), for decoder inputs.
void writeWav(const std::vector<float>& samples, const std::filesystem::path& file, int rate = 16000);

//! `seconds` of zeros.
std::vector<float> silence(double seconds);

//! `seconds` of white noise at `amplitude` (peak), reproducible.
std::vector<float> noise(double seconds, float amplitude);

//! Words of `text`, lower-cased, without punctuation (ASCII and Latin-1 letters kept).
std::vector<std::string> words(const std::string& text);

//! Word error rate of `hypothesis` against `reference`, in percent of the reference's words.
double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis);

} // namespace corvane::test
