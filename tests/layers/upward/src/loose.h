// Fixture: a file outside every layer folder.
#pragma once
