#pragma once

namespace corvane {

//! Makes the kit's compiled-in resources (the serif font, the glyphs) reachable. A static
//! library's resources are registered only when someone asks; safe to call any number of times.
void initKitResources();

} // namespace corvane
