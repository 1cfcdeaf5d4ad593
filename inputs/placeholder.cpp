// placeholder until the inputs library has sources
