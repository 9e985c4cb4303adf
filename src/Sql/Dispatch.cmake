# Dispatch: the connect entry, one attempt under the time limit, driver choice by kind, port texts.
list(APPEND SOURCES Connect.cpp)
