#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

//! The call applications, and the browsers that carry web calls, by their Linux identities:
//! the process binary the audio server reports for a recording stream, the desktop-file id
//! and the Flatpak id. Several identities share one display name, which is what counts.
struct CallApps {
    struct Row {
        std::string_view identifier;
        std::string_view name;
    };

    //! The table, in lookup order.
    static const std::vector<Row>& table();
    //! The name of the first row whose identifier equals `identifier` or is followed in it
    //! by "." (a sub-process or a longer desktop id); exact and case-sensitive.
    static std::optional<std::string> name(std::string_view identifier);
    //! The distinct names of these identifiers; unknown ones are left out.
    static std::set<std::string> names(const std::set<std::string>& identifiers);
};

} // namespace corvane
