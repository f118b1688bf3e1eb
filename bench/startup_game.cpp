// The game's own start-up, main() and all, ending at the first paint of the
// track, on ./table.db.

#include "app/application.h"
#include "first_paint.h"

static void watchFirstPaint() { new QuitOnFirstPaint("ClientArea"); }
Q_COREAPP_STARTUP_FUNCTION(watchFirstPaint)

int main(int argc, char **argv) { return runApplication(argc, argv); }
