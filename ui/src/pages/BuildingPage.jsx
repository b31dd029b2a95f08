import { useEffect, useRef, useState } from 'react'
import { useNavigate } from 'react-router'
import StepList, { stepStatus } from '../components/StepList.jsx'
import { useAppProgress } from '../state/AppProgressProvider.jsx'
import { backendCommands as backend } from '../backend/commands.js'
import { failureText } from './failure_text.js'

async function ensureModel(checkStatus, download) {
  const status = await checkStatus()
  if (status?.downloaded === false) await download()
}

// The local pipeline, in order. Only the two model checks' replies are read; the others are
// awaited and dropped.
export const buildSteps = [
  { label: 'Checking NER model', run: () => ensureModel(backend.checkNerModelStatus, backend.downloadNerModel) },
  { label: 'Checking embedding model', run: () => ensureModel(backend.checkModelStatus, backend.downloadModel) },
  { label: 'Loading emails into pipeline', run: ({ emails }) => backend.setRawEmails(emails) },
  { label: 'Enabling NER scrubbing', run: () => backend.updateSettings(true) },
  { label: 'Scrubbing PII from emails', run: () => backend.scrubEmails() },
  { label: 'Deduplicating emails', run: () => backend.deduplicateEmails() },
  { label: 'Embedding emails', run: () => backend.embedEmails() },
  { label: 'Clustering emails', run: () => backend.clusterEmails() },
  // The wrapper sends null for a missing or empty role or industry.
  { label: 'Classifying work vs personal', run: ({ profile }) => backend.classifyEmails(profile?.role, profile?.industry) },
]

export const kNoEmailsText = 'No emails loaded. Go back and connect an account first.'

// A run outlives its page. When the user starts a new run while a run of a page they left is
// still going, the new run takes over: the earlier one makes no further call, marks nothing and
// navigates nowhere, and the new one waits only for the earlier one's call in flight, so the
// two never interleave their commands on the backend's shared state.
let latestRun = 0
let runInFlight = Promise.resolve()

async function runLocalBuild(input, { setCurrentStep, setErrorText, setBuildComplete, navigate }) {
  const run = ++latestRun
  const earlier = runInFlight
  let finished
  runInFlight = new Promise((resolve) => {
    finished = resolve
  })
  const superseded = () => run !== latestRun
  try {
    await earlier
    for (let step = 0; step < buildSteps.length; step++) {
      if (superseded()) return
      setCurrentStep(step)
      await buildSteps[step].run(input)
    }
    if (superseded()) return
    setCurrentStep(buildSteps.length)
    setBuildComplete(true)
    navigate('/review')
  } catch (failure) {
    if (!superseded()) setErrorText(failureText(failure))
  } finally {
    finished()
  }
}

export default function BuildingPage() {
  const { accumulatedEmails, profile, setBuildComplete } = useAppProgress()
  const navigate = useNavigate()
  const [currentStep, setCurrentStep] = useState(0)
  const [errorText, setErrorText] = useState(null)
  const runStarted = useRef(false)
  // The run works on the messages and the profile as they were when the page was entered.
  const entry = useRef({ emails: accumulatedEmails, profile })

  useEffect(() => {
    if (runStarted.current) return
    runStarted.current = true
    if (entry.current.emails.length === 0) {
      setErrorText(kNoEmailsText)
      return
    }
    runLocalBuild(entry.current, { setCurrentStep, setErrorText, setBuildComplete, navigate })
    // Once per page instance: later renders (and a changed navigate) must not start another run.
  }, [])

  const steps = buildSteps.map((step, index) => ({ label: step.label, status: stepStatus(index, currentStep, errorText) }))

  return (
    <div className="card mx-auto max-w-lg">
      <h2 className="m-0 text-xl font-semibold">Building Your Kelvane</h2>
      <p className="mt-1 mb-6 text-sm text-[var(--color-text-muted)]">
        Processing {entry.current.emails.length} emails locally on your device. This may take a few minutes.
      </p>
      <StepList steps={steps} />
      {errorText !== null && (
        <div role="alert" className="mt-6 rounded-lg bg-red-50 p-3 text-sm text-[var(--color-danger)]">
          {errorText}
        </div>
      )}
    </div>
  )
}
