#pragma once

#include "Dictation/TextInserting.h"

#include "Base/SharedResult.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace corvane {

//! The inserter the dictation controller and paste-last use: insertions run strictly one
//! after another in call order, and while typing into other applications is not available
//! to this session every insertion is only a copy. Main executor only.
class SafeInserter final : public TextInserting {
public:
    //! `base` pastes or copies; `canType` says whether synthetic input is available now.
    SafeInserter(asio::any_io_executor mainExecutor, std::shared_ptr<TextInserting> base,
                 std::function<bool()> canType);

    asio::awaitable<InsertOutcome> insert(std::string text, bool copyOnly, bool restoreClipboard,
                                          double duration) override;

private:
    asio::any_io_executor executor_;
    std::shared_ptr<TextInserting> base_;
    std::function<bool()> canType_;
    //! The most recent insertion, which the next one waits for.
    std::shared_ptr<SharedResult<InsertOutcome>> last_;
};

} // namespace corvane
