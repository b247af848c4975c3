/*
 * Builds tar archives in memory so tests can produce entries that ordinary tools would not write.
 * Each entry becomes a 512-byte header followed by its data padded to a full block, and two zero
 * blocks close the archive. Entries are written as given, with no check on paths or links.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::test {

//! Writes plain ustar archives entry by entry, including the hostile entries a model
//! archive must be refused for (paths outside the folder, links, devices).
class TarWriter {
public:
    struct Entry {
        std::string path;
        std::string data;
        char type = '0'; //!< '0' file, '5' folder, '1' hard link, '2' symlink, '3' character device
        std::string link;
    };

    static std::string archive(const std::vector<Entry>& entries)
    {
        std::string out;
        for (const auto& e : entries) {
            out += header(e);
            out += e.data;
            // 700 bytes get 324 zeros; the outer modulo gives 0 for empty data or an exact
            // multiple of 512.
            out.append((512 - e.data.size() % 512) % 512, '\0');
        }
        out.append(1024, '\0');
        return out;
    }

    static void write(const std::filesystem::path& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

private:
    static std::string header(const Entry& e)
    {
        std::string h(512, '\0');
        auto put = [&h](std::size_t at, const std::string& text) { h.replace(at, text.size(), text); };
        auto octal = [&put](std::size_t at, std::size_t width, unsigned long long value) {
            // Keeps the field's last byte as the terminating NUL: 0644 in width 8 becomes
            // "0000644".
            std::string digits(width - 1, '0');
            for (std::size_t i = width - 1; i-- > 0 && value;) {
                digits[i] = char('0' + (value & 7));
                value >>= 3;
            }
            put(at, digits);
        };
        put(0, e.path.substr(0, 100));
        octal(100, 8, 0644);
        octal(108, 8, 0);
        octal(116, 8, 0);
        octal(124, 12, e.type == '0' ? e.data.size() : 0);
        octal(136, 12, 0);
        h[156] = e.type;
        put(157, e.link.substr(0, 100));
        put(257, "ustar");
        put(263, "00");
        // The checksum counts its own field as spaces, so they go in before summing, after every
        // other field is set.
        h.replace(148, 8, 8, ' ');
        unsigned sum = 0;
        for (unsigned char c : h) {
            sum += c;
        }
        octal(148, 7, sum);
        return h;
    }
};

} // namespace corvane::test
