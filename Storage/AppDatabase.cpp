#include "Storage/AppDatabase.h"

#include "Storage/Schema/AppMigrations.h"
#include "Storage/Sqlite/DatabasePool.h"
#include "Storage/Sqlite/DatabaseQueue.h"

namespace corvane {

AppDatabase::AppDatabase(std::unique_ptr<DatabaseWriter> writer) : writer_(std::move(writer))
{
    AppMigrations::migrator().migrate(*writer_);
}

AppDatabase::~AppDatabase() = default;

std::shared_ptr<AppDatabase> AppDatabase::open(const std::filesystem::path& file)
{
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path());
    }
    return std::make_shared<AppDatabase>(std::make_unique<DatabasePool>(file));
}

AppDatabase::Opened AppDatabase::openOrInMemory(const std::filesystem::path& file)
{
    try {
        return { open(file), nullptr };
    } catch (...) {
        auto error = std::current_exception();
        return { inMemory(), error };
    }
}

std::shared_ptr<AppDatabase> AppDatabase::inMemory()
{
    return std::make_shared<AppDatabase>(std::make_unique<DatabaseQueue>());
}

bool AppDatabase::isInMemory() const
{
    return writer_->isInMemory();
}

} // namespace corvane
