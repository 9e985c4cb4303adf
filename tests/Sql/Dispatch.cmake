# Dispatch: the connect attempt, its time limit and retries, driver choice and port texts.
list(APPEND TEST_SOURCES ConnectTest.cpp)
