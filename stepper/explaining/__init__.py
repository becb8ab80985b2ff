# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""What a trace shows, worked out from it alone: the run's analysis, its graph, the words of each
step, and predict mode's questions.
"""
