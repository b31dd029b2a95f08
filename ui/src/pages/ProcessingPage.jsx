// Sends the reviewed messages and the profile through the cloud service, shows its five
// stages as they pass, stores the result and moves on to "/done". The run starts once per
// page instance and goes on when the page is left; nothing cancels it.
import { useEffect, useRef, useState } from 'react'
import { useNavigate } from 'react-router'
import StepList, { stepStatus } from '../components/StepList.jsx'
import { backendCommands } from '../backend/commands.js'
import { runCloudPipeline } from '../cloud/pipeline.js'
import { useAppProgress } from '../state/AppProgressProvider.jsx'
import { failureText } from './failure_text.js'

const kStages = [
  ['uploading', 'Uploading emails'],
  ['extracting', 'Extracting knowledge'],
  ['consolidating', 'Consolidating'],
  ['approving', 'Approving rules'],
  ['building', 'Building Kelvane'],
]

export function pipelineInput(profile, emails) {
  const userDetails = {}
  for (const key of ['name', 'email', 'role', 'industry', 'description']) {
    if (profile[key] !== undefined) userDetails[key] = profile[key]
  }
  const input = { projectName: `${profile.name}'s Kelvane`, emails, userDetails }
  // The profile holds a rate only when the user charges for queries.
  if (profile.ratePerQuery !== undefined && profile.ratePerQuery !== null) {
    input.cost = { rate: profile.ratePerQuery, per: 'query', currency: profile.currency || 'USD' }
  }
  return input
}

export default function ProcessingPage() {
  const navigate = useNavigate()
  const { profile, setProjectId, setKelvaneResult } = useAppProgress()
  const [stage, setStage] = useState('uploading')
  const [stageText, setStageText] = useState('')
  const [errorText, setErrorText] = useState(null)
  const started = useRef(false)

  useEffect(() => {
    if (started.current) return
    started.current = true
    async function run() {
      if (!profile) {
        setErrorText('No profile found. Go back to Profile Setup.')
        return
      }
      try {
        const emails = await backendCommands.getScrubbedEmails()
        if (emails.length === 0) {
          setErrorText('No emails selected for processing.')
          return
        }
        const result = await runCloudPipeline(pipelineInput(profile, emails), (key, text) => {
          setStage(key)
          setStageText(text ?? '')
        })
        setProjectId(result.projectId)
        setKelvaneResult({
          exportId: result.exportId,
          numVectors: result.numVectors,
          kelvaneZipB64: result.kelvaneZipB64,
          dimension: result.dimension,
          version: result.version,
          downloadUrl: result.downloadUrl,
        })
        navigate('/done')
      } catch (failure) {
        setErrorText(failureText(failure))
      }
    }
    run()
    // The run belongs to the page instance as it was entered: later renders never restart it.
  }, [])

  const current = Math.max(0, kStages.findIndex(([key]) => key === stage))
  const steps = kStages.map(([, fixed], i) => ({
    label: i === current && stageText !== '' ? stageText : fixed,
    status: stepStatus(i, current, errorText),
  }))

  return (
    <div className="card mx-auto max-w-lg">
      <h2 className="mt-0 mb-2 text-xl font-bold">Processing Your Kelvane</h2>
      <p className="mt-0 mb-6 text-sm text-[var(--color-text-muted)]">
        Your emails are being processed in the cloud. This may take several minutes depending on the number of emails.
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
