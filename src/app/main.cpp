#include "app/entry.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  sig::blockStopSignals();  // before any thread starts, so one watcher thread takes them
  int status = app::runMain(argc, argv);
  sig::stopFinished();
  return status;
}
