// Request and reply with the C++ header: RAII owners, exceptions, chrono
// time-outs and a std::function listener. A service answers each request in
// capitals on the request's reply-to queue; the client asks through a
// temporary queue of its own.
//
//   cpp_request_reply URL SERVICE_QUEUE TEXT...
#include <vexa/vexa.hpp>

#include <cctype>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: cpp_request_reply URL SERVICE_QUEUE TEXT...\n";
        return 2;
    }
    try {
        vexa::ErrorContext errors;  // failure texts for this thread
        vexa::Connection connection(argv[1], "admin", "");
        vexa::Destination serviceQueue = vexa::Destination::queue(argv[2]);

        // The service: its listener runs on its session's dispatcher thread.
        vexa::Session serviceSession = connection.session();
        vexa::Producer replier = serviceSession.producer(0);
        vexa::Consumer requests = serviceSession.consumer(serviceQueue);
        requests.set_listener([&replier](vexa::Message request) {
            try {  // no exception may leave a listener
                std::string text(request.text());
                for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                vexa::Message reply = vexa::Message::text(text);
                reply.set_correlation_id(request.correlation_id());
                replier.send_to(request.reply_to(), reply);
            } catch (const vexa::Error& e) {
                std::cerr << "service: " << e.what() << "\n";
            }
        });

        // The client.
        vexa::Session client = connection.session();
        vexa::TemporaryQueue replies = client.temporary_queue();
        vexa::Producer requester = client.producer(serviceQueue);
        vexa::Consumer answers = client.consumer(replies.get());
        connection.start();

        for (int i = 3; i < argc; i++) {
            vexa::Message request = vexa::Message::text(argv[i]);
            request.set_reply_to(replies.get());
            request.set_correlation_id("request-" + std::to_string(i - 2));
            requester.send(request, VEXA_NON_PERSISTENT, 4, std::chrono::minutes(1));
            std::optional<vexa::Message> reply = answers.receive(std::chrono::seconds(30));
            if (!reply) {
                std::cout << "no reply to \"" << argv[i] << "\"\n";
                return 1;
            }
            std::cout << reply->correlation_id() << ": \"" << argv[i] << "\" -> \"" << reply->text() << "\"\n";
        }

        // A failure comes back as an exception with the status and the library's explanation.
        try {
            vexa::Destination::queue("");
        } catch (const vexa::Error& e) {
            std::cout << "an empty queue name: " << vexaStatus_GetText(e.status()) << "\n";
        }
        answers.close();  // a temporary queue is deleted once its consumers are closed
        return 0;
    } catch (const vexa::Error& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
