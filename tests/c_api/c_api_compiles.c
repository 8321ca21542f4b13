/* Compiled as C: the public headers must stay plain C. */
#include <stdio.h>
#include <string.h>

#include "vexa/vexa.h"

/* A listener with the C signature the consumer header declares. */
static void onMessage(vexaMsgConsumer consumer, vexaMsg message, void* closure) {
    (void)consumer;
    (void)closure;
    vexaMsg_Destroy(message);
}

int main(void) {
    vexa_status st = VEXA_OK;
    vexa_bool flag = VEXA_TRUE;
    vexaQueue queue = 0;
    char name[8];
    int32_t type = 0;
    vexaMsgListener listener = onMessage;
    /* Entry points of each family resolve from C. */
    vexa_status (*createSession)(vexaConnection, vexaSession*, vexa_bool, int32_t) = vexaConnection_CreateSession;
    vexa_status (*send)(vexaQueueSender, vexaMsg) = vexaQueueSender_Send;
    vexa_status (*receive)(vexaMsgConsumer, vexaMsg*, int64_t) = vexaMsgConsumer_ReceiveTimeout;
    if (strcmp(vexaStatus_GetText(st), "OK") != 0 || flag != VEXA_TRUE) {
        fprintf(stderr, "unexpected status text\n");
        return 1;
    }
    if (vexaQueue_Create(&queue, "queue.sample") != VEXA_OK || vexaDestination_GetType(queue, &type) != VEXA_OK ||
        type != VEXA_DESTINATION_QUEUE || vexaQueue_GetQueueName(queue, name, sizeof name) != VEXA_OK ||
        strcmp(name, "queue.s") != 0 || vexaQueue_Destroy(queue) != VEXA_OK) {
        fprintf(stderr, "destination calls failed\n");
        return 1;
    }
    if (createSession == NULL || send == NULL || receive == NULL || listener == NULL) return 1;
    return VEXA_AUTO_ACKNOWLEDGE == 1 && VEXA_NO_ACKNOWLEDGE == 22 ? 0 : 1;
}
