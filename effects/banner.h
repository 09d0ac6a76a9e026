// The intro's bottom-line banner with its bouncing highlight; holds until a key is waiting.
#pragma once

void run_banner();
