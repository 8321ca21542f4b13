/* An SSL connection that trusts one certificate authority: the server's
 * certificate must be signed by it and carry the expected host name.
 *
 *   ssl_client URL CA_FILE EXPECTED_HOST_NAME
 */
#include <stdio.h>
#include <stdlib.h>

#include <vexa/vexa.h>

#include "example_util.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: ssl_client ssl://HOST:PORT CA_FILE EXPECTED_HOST_NAME\n");
        return 2;
    }
    vexaErrorContext errors = 0;
    CHECK(vexaErrorContext_Create(&errors));

    vexaSSLParams ssl = vexaSSLParams_Create();
    if (ssl == 0) {
        fprintf(stderr, "cannot make SSL parameters\n");
        return 1;
    }
    /* Encoding 0: taken from the file name's extension (.pem here). */
    CHECK(vexaSSLParams_AddTrustedCertFile(ssl, argv[2], VEXA_SSL_ENCODING_AUTO));
    CHECK(vexaSSLParams_SetVerifyHost(ssl, VEXA_TRUE));
    CHECK(vexaSSLParams_SetVerifyHostName(ssl, VEXA_TRUE));
    CHECK(vexaSSLParams_SetExpectedHostName(ssl, argv[3]));

    vexaConnection connection = 0;
    vexa_status status = vexaConnection_CreateSSL(&connection, argv[1], NULL, "admin", NULL, ssl, NULL);
    /* The connection keeps what it needs: the parameters can go now. */
    CHECK(vexaSSLParams_Destroy(ssl));
    if (status != VEXA_OK) {
        const char* why = NULL;
        vexaErrorContext_GetLastErrorString(errors, &why);
        printf("refused: %s\n", vexaStatus_GetText(status));
        fprintf(stderr, "%s\n", why != NULL ? why : "");
        vexaErrorContext_Close(errors);
        return 1;
    }
    char* active = NULL;
    CHECK(vexaConnection_GetActiveURL(connection, &active));
    printf("connected to %s\n", active);
    free(active); /* the caller frees the active URL */

    vexaSession session = 0;
    vexaQueue queue = 0;
    vexaMsgProducer producer = 0;
    vexaMsgConsumer consumer = 0;
    vexaTextMsg message = NULL;
    CHECK(vexaConnection_CreateSession(connection, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE));
    CHECK(vexaQueue_Create(&queue, "ssl.example"));
    CHECK(vexaSession_CreateProducer(session, &producer, queue));
    CHECK(vexaSession_CreateConsumer(session, &consumer, queue, NULL, VEXA_FALSE));
    CHECK(vexaConnection_Start(connection));
    CHECK(vexaSession_CreateTextMessageEx(session, &message, "sealed"));
    CHECK(vexaMsgProducer_Send(producer, message));
    CHECK(vexaMsg_Destroy(message));
    CHECK(vexaMsgConsumer_ReceiveTimeout(consumer, &message, 30000));
    const char* text = NULL;
    CHECK(vexaTextMsg_GetText(message, &text));
    printf("received \"%s\" over SSL\n", text);
    CHECK(vexaMsg_Destroy(message));

    CHECK(vexaConnection_Close(connection));
    CHECK(vexaQueue_Destroy(queue));
    CHECK(vexaErrorContext_Close(errors));
    return 0;
}
