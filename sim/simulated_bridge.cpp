// Placeholder: the simulated bridge is being written.
