#include "core/run_app.h"

int main() { kavro::run_app(); }
