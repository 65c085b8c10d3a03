/*
 * Hands the name and value straight on to NamedFlags::setBool.
 */
#include "common/framework/StateFlag.h"

#include "core/misc/VellimMutex.h"

void setStateFlag(NamedFlags& flags, const std::string& name, bool value) { flags.setBool(name, value); }
