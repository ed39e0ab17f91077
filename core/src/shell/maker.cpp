/*
 * Fills one function-local static from build macros on the first call, which C++ runs just once
 * even across threads; the values are positional and must follow MakerSettings' field order.
 */
#include "shell/maker.hpp"

namespace wd::shell {

const MakerSettings& maker_settings() {
  static const MakerSettings settings = {
      WORKDECK_MAKER_URL,
      WORKDECK_APP_ID,
      WORKDECK_REPORT_APP_ID,
      WORKDECK_METRIC_ID,
      {WORKDECK_MODULE_KEY_0, WORKDECK_MODULE_KEY_1, WORKDECK_MODULE_KEY_2, WORKDECK_MODULE_KEY_3,
       WORKDECK_MODULE_KEY_4, WORKDECK_MODULE_KEY_5, WORKDECK_MODULE_KEY_6, WORKDECK_MODULE_KEY_7,
       WORKDECK_MODULE_KEY_8},
      std::chrono::milliseconds(5000),
      std::chrono::milliseconds(12000),
  };
  return settings;
}

}  // namespace wd::shell
