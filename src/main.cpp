// chat.cgi: one process per request.
#include "gateway/request_lifecycle.h"

int main() { chat::gateway::RunRequest(); }
