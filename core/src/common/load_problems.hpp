#pragma once
// The loads that found a store damaged or unreadable, whichever module made them: the store
// helper notes each one (common/store.cpp) and the shell takes them every frame and tells the
// user once, in the interface language (store::take_load_notices in i18n/notices.hpp).
#include <vector>

#include "common/store.hpp"

namespace wd::store {

// The problems noted since the last call, oldest first. Each is given out once: a later load of
// the same file failing the same way is not noted again.
std::vector<LoadReport> take_unreported_loads();

}  // namespace wd::store
