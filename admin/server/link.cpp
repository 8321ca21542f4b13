#include "server/link.h"

namespace {

std::unique_ptr<ServerLink>& installedLink() {
  static std::unique_ptr<ServerLink> link;
  return link;
}

}  // namespace

void admin_install_server_link(std::unique_ptr<ServerLink> link) {
  installedLink() = std::move(link);
}

ServerLink* admin_server_link() { return installedLink().get(); }
