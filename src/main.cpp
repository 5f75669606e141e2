// Process entry of zelk-desktop.
#include "desktop/startup.h"

int main() { zelk::run(); }
