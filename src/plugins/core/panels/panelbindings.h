#pragma once

class LabelButton;

namespace PropertySystem {
class IProperty;
}

namespace Core {
namespace Internal {

// Binds a value button to a numeric property. A press on that button (not on another
// widget bound to the same property) opens the keypad titled with its caption; the
// button stays checked while the keypad is open. Nothing for a null argument.
void bindNumericValueButton(PropertySystem::IProperty *property, LabelButton *button);

} // namespace Internal
} // namespace Core
