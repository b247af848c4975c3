/*
 * Gives tests a whisper-tiny model whose files come from the shared cache through a symbolic link.
 */
#include "tests/support/WhisperTestModel.h"

#include "Engine/Speech/Whisper/WhisperVariants.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TestModels.h"

#include <atomic>
#include <unistd.h>

namespace corvane::test {

namespace fs = std::filesystem;

TinyWhisperFolder::TinyWhisperFolder()
{
    static std::atomic<int> counter { 0 };
    const auto cache = modelFolder("openai/whisper-tiny", WhisperVariants::files());
    // The process id separates parallel test programs, and the counter separates objects within
    // one.
    path_ = fs::temp_directory_path() /
        ("corvane-whisper-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path_ / "models" / "openai");
    fs::create_directory_symlink(cache, path_ / "models" / "openai" / "whisper-tiny");
}

TinyWhisperFolder::~TinyWhisperFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored); // does not follow the link into the cache
}

std::shared_ptr<WhisperModel> sharedTinyWhisper()
{
    static TinyWhisperFolder folder;
    // Initialised on the first call, with concurrent callers waiting; if it throws, the next call
    // tries again. The folder is declared first because the model uses its path, and statics are
    // destroyed in reverse order.
    static std::shared_ptr<WhisperModel> model = [] {
        auto m = std::make_shared<WhisperModel>(folder.path(), tinyVariant);
        syncAwait(m->download({}), std::chrono::minutes(10));
        syncAwait(m->load());
        return m;
    }();
    return model;
}

} // namespace corvane::test
