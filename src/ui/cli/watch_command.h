#pragma once
// `qiongzhi watch [<share link>...] [--dir DIR] [--headless] [--shard K/N]`: adds the links given
// to the room list, then watches every room that is on, recording each the moment it goes live,
// until Ctrl+C or SIGTERM, which ends every recording cleanly. One line per event.
#include <string>
#include <vector>

#include "ui/cli/cli.h"

namespace qz::ui {

// `args` are what follows "watch". Output goes to stdout, problems to stderr; the exit code is
// one of CliExit's.
int run_watch_command(const std::vector<std::string>& args, const Installer& install);

}  // namespace qz::ui
