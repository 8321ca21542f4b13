/* A synchronous receiver: takes messages from a queue until one receive waits
 * longer than the time-out (or MAX messages were taken).
 *
 *   receive_timeout URL QUEUE MILLISECONDS [MAX]
 */
#include <stdio.h>
#include <stdlib.h>

#include <vexa/vexa.h>

#include "example_util.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: receive_timeout URL QUEUE MILLISECONDS [MAX]\n");
        return 2;
    }
    const char* url = argv[1];
    int64_t timeout = atoll(argv[3]);
    int max = argc == 5 ? atoi(argv[4]) : -1;

    vexaErrorContext errors = 0;
    CHECK(vexaErrorContext_Create(&errors));

    vexaConnection connection = 0;
    vexaSession session = 0;
    vexaQueue queue = 0;
    vexaMsgConsumer consumer = 0;
    CHECK(vexaConnection_Create(&connection, url, NULL, "admin", NULL));
    CHECK(vexaConnection_CreateSession(connection, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE));
    CHECK(vexaQueue_Create(&queue, argv[2]));
    CHECK(vexaSession_CreateConsumer(session, &consumer, queue, NULL, VEXA_FALSE));
    CHECK(vexaConnection_Start(connection)); /* nothing is delivered before the start */

    int received = 0;
    while (max < 0 || received < max) {
        vexaMsg message = NULL;
        vexa_status status = vexaMsgConsumer_ReceiveTimeout(consumer, &message, timeout);
        if (status == VEXA_TIMEOUT) {
            printf("no message within %lld ms\n", (long long)timeout);
            break;
        }
        CHECK(status);
        const char* text = NULL;
        int32_t number = 0;
        CHECK(vexaTextMsg_GetText(message, &text));
        CHECK(vexaMsg_GetIntProperty(message, "number", &number));
        printf("received \"%s\" (number %d)\n", text, (int)number);
        CHECK(vexaMsg_Destroy(message)); /* received messages belong to the receiver */
        received++;
    }

    CHECK(vexaConnection_Close(connection));
    CHECK(vexaQueue_Destroy(queue));
    CHECK(vexaErrorContext_Close(errors));
    return 0;
}
