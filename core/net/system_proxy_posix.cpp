#include "core/net/system_proxy.h"

namespace vorn::net {

ProxyRoute systemProxyFor(const std::string&)
{
    return {};
}

void forgetSystemProxySettings() {}

} // namespace vorn::net
