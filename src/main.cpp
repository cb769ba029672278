#include "app/run_app.h"

int main() { kavro::run_app(); }
