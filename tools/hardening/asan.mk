# Makevars for the sanitizer build (used through R_MAKEVARS_USER by asan.sh):
# address and undefined-behaviour sanitizers, no recovery, frame pointers
# kept for readable stacks.
SAN = -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
CFLAGS = -g -O1 $(SAN)
CXXFLAGS = -g -O1 $(SAN)
CXX11FLAGS = -g -O1 $(SAN)
CXX14FLAGS = -g -O1 $(SAN)
CXX17FLAGS = -g -O1 $(SAN)
LDFLAGS = -Wl,-z,relro $(SAN)
