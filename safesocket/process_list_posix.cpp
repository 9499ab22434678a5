#include <dirent.h>

#include <cerrno>
#include <fstream>
#include <memory>

#include "safesocket/process_list.h"

namespace safesocket {

base::Result<std::vector<std::string>> RunningProcessNames() {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return base::Error::FromErrno(errno, "open /proc");
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(proc.get())) {
    std::string_view pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    // A process that ended since the directory was read is simply skipped.
    std::ifstream comm("/proc/" + std::string(pid) + "/comm");
    std::string name;
    if (comm && std::getline(comm, name)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace safesocket
