import numpy as np

x = 0
