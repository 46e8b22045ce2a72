/*
 * Builds node options from an engine's settings, or from defaults for a reader.
 */
#include "account/account_options.h"

#include "config/ft_config.h"

AccountOptions accountOptionsFrom(const FTConfig& config, NOsAbstract::WorkPool* builders) {
    AccountOptions options;
    options.termLayout = config.getTermLayout();
    options.throttle = config.getThrottle() == FTConfig::Throttle::kPause;
    options.builders = builders;
    return options;
}

AccountOptions readerAccountOptions() {
    AccountOptions options;
    // Layout, throttle and builders only concern writing, so their defaults stand.
    options.reader = true;
    return options;
}
