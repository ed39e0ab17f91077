// Checks of the model's reply, the hidden-view check and the turn's end texts.
#include <gtest/gtest.h>

#include "agent_desk/reply_checks.hpp"

namespace reply_checks_test_j {}
