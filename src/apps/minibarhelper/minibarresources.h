#pragma once

// Registers the helper's pictures (icon, arrows, the Brisal browser's images).
// They live in a static library, whose resources only load when asked for.
void initMiniBarHelperResources();
