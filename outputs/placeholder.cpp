// placeholder until the outputs library has sources
