/*
 * Runs the desktop app with BASE_PORT and returns its exit code.
 */
#include "app/app.h"

int main() {
  return nd::run_desktop_app(nd::BASE_PORT);
}
