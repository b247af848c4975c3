/*
 * Sends Ctrl+V through the virtual keyboard it owns; with a null keyboard `sendPaste` returns
 * false without sending.
 */
#include "Dictation/Insertion/UinputKeystrokes.h"

#include <linux/input-event-codes.h>

namespace corvane {

UinputKeystrokes::UinputKeystrokes(std::unique_ptr<UinputKeyboard> keyboard) : keyboard_(std::move(keyboard)) {}

bool UinputKeystrokes::sendPaste() { return keyboard_ && keyboard_->sendChord({ KEY_LEFTCTRL }, KEY_V); }

} // namespace corvane
