// The agent turn's own actions and course corrections.
#include <gtest/gtest.h>

#include "agent_desk/turn_actions.hpp"

namespace turn_actions_test_j {}
