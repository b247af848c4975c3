#pragma once

#include "Base/RawValue.h"

#include <array>
#include <optional>
#include <string_view>

namespace corvane {

//! The keyring accounts of the two cloud providers' API keys.
enum class KeychainAccount { claudeAPIKey, openAIAPIKey };

inline constexpr std::array<KeychainAccount, 2> allKeychainAccounts { KeychainAccount::claudeAPIKey,
                                                                      KeychainAccount::openAIAPIKey };

//! The account name in the keyring and in change notifications.
inline std::string_view rawValue(KeychainAccount account)
{
    return account == KeychainAccount::claudeAPIKey ? "claudeAPIKey" : "openAIAPIKey";
}

inline std::optional<KeychainAccount> keychainAccountFromRaw(std::string_view raw)
{
    return enumFromRaw(allKeychainAccounts, raw);
}

} // namespace corvane
