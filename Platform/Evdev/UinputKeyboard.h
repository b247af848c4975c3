#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

//! A virtual keyboard on /dev/uinput that types key chords, for sessions without XTest.
class UinputKeyboard {
public:
    //! Creates the virtual device; none when /dev/uinput is missing or not writable.
    static std::unique_ptr<UinputKeyboard> create();
    //! Writes to an already set-up descriptor (or any file, to look at the bytes); owns it.
    explicit UinputKeyboard(int fd);
    ~UinputKeyboard();
    UinputKeyboard(const UinputKeyboard&) = delete;
    UinputKeyboard& operator=(const UinputKeyboard&) = delete;

    //! Presses `modifiers` in order, taps `key`, releases the modifiers in reverse order,
    //! each step followed by a report; false when the device refused the write.
    bool sendChord(const std::vector<std::uint16_t>& modifiers, std::uint16_t key);

private:
    bool emit(std::uint16_t type, std::uint16_t code, std::int32_t value);
    int fd_;
    bool created_ = false;
};

} // namespace corvane
